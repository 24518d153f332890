#pragma once
// A modem's transmit controller for sending tests: the real controller on a clock the test
// moves, a keying line that logs, and a sound output that keeps every streamed sample and can
// hold the stream at a chosen block (until the test lets it go) or fail at one.

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "afsk_modem/keyer.hpp"
#include "afsk_modem/tnc.hpp"
#include "sending/route.hpp"
#include "tx_fakes.hpp"

namespace test_support {

class HeldOutput final : public afsk_modem::Output {
 public:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<float> samples;
    std::size_t blocks = 0;
    std::size_t hold_at = SIZE_MAX;  // the stream waits once this many blocks have been taken
    std::size_t fail_at = SIZE_MAX;  // ... or fails with `failure`
    std::string failure;

    // Holds the stream once `at` blocks have been taken (moving a hold lets a held stream on).
    void hold(std::size_t at) {
      {
        std::lock_guard lock(mutex);
        hold_at = at;
      }
      changed.notify_all();
    }
    // Waits until the stream is held; false when it never got there.
    bool held() {
      std::unique_lock lock(mutex);
      return changed.wait_for(lock, std::chrono::seconds(60), [&] { return blocks == hold_at; });
    }
    void release() {
      {
        std::lock_guard lock(mutex);
        hold_at = SIZE_MAX;
      }
      changed.notify_all();
    }
    std::vector<float> played() {
      std::lock_guard lock(mutex);
      return samples;
    }
  };

  HeldOutput(afsk_modem::test::Log& log, std::shared_ptr<State> state) : log_(log), state_(std::move(state)) {}

  std::expected<void, std::string> play(std::vector<float>) override { return {}; }
  std::expected<bool, std::string> play_stream(afsk_modem::ChunkSource source, const std::atomic<bool>& cancel) override {
    log_.add("stream");
    for (;;) {
      {
        std::unique_lock lock(state_->mutex);
        state_->changed.notify_all();
        state_->changed.wait(lock, [&] { return state_->blocks != state_->hold_at; });
        if (state_->blocks == state_->fail_at) return std::unexpected(state_->failure);
      }
      if (cancel) return false;
      auto block = source();
      if (!block) return true;
      std::lock_guard lock(state_->mutex);
      state_->samples.insert(state_->samples.end(), block->begin(), block->end());
      ++state_->blocks;
    }
  }

 private:
  afsk_modem::test::Log& log_;
  std::shared_ptr<State> state_;
};

struct FakeTnc {
  explicit FakeTnc(std::uint32_t rate = 48000) {
    afsk_modem::Note note = log.note();
    auto keyer = std::make_unique<afsk_modem::Keyer>(std::make_unique<afsk_modem::test::FakePtt>(log, ptt), note, clock);
    tnc = std::make_shared<afsk_modem::Tnc>(
        std::make_unique<HeldOutput>(log, output), std::move(keyer), note,
        afsk_modem::ModemRecord(afsk_modem::Receiver(afsk_modem::kVhf1200, afsk_modem::Effort::normal, rate), rate, 0.6, 0),
        clock);
    tnc->record()->params.persistence = 255;  // a clear channel is taken at once
  }

  // Makes the clear-channel wait's next slot hold until `release_slot`, with the channel busy.
  void hold_slot_wait() {
    ASSERT_TRUE(afsk_modem::test::make_busy(*tnc));
    clock.on_sleep = [this] {
      std::unique_lock lock(slot_mutex_);
      slot_waiting_ = true;
      slot_changed_.notify_all();
      slot_changed_.wait(lock, [&] { return slot_released_; });
    };
  }
  // Waits until the controller is held in its slot wait; false when it never got there.
  bool slot_held() {
    std::unique_lock lock(slot_mutex_);
    return slot_changed_.wait_for(lock, std::chrono::seconds(60), [&] { return slot_waiting_; });
  }
  void release_slot() {
    {
      std::lock_guard lock(slot_mutex_);
      slot_released_ = true;
    }
    slot_changed_.notify_all();
  }

  // Modem 7 is this one; no other runs.
  sending::TncLookup lookup() {
    return [t = tnc](std::uint32_t id) -> std::expected<std::shared_ptr<afsk_modem::Tnc>, std::string> {
      if (id != 7) return std::unexpected(std::string("the audio modem is not running"));
      return t;
    };
  }

  afsk_modem::test::FakeClock clock;
  afsk_modem::test::Log log;
  std::shared_ptr<afsk_modem::test::FakePtt::State> ptt = std::make_shared<afsk_modem::test::FakePtt::State>();
  std::shared_ptr<HeldOutput::State> output = std::make_shared<HeldOutput::State>();
  std::mutex slot_mutex_;
  std::condition_variable slot_changed_;
  bool slot_waiting_ = false;
  bool slot_released_ = false;
  std::shared_ptr<afsk_modem::Tnc> tnc;  // last, so that it goes first
};

}  // namespace test_support
