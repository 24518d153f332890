#pragma once
// Stand-ins behind the transmit controller's interfaces: a clock the test moves, a keying line
// and a sound output that log what happens to them, in order.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "afsk_modem/clock.hpp"
#include "afsk_modem/framing.hpp"
#include "afsk_modem/hdlc_encoder.hpp"
#include "afsk_modem/modulator.hpp"
#include "afsk_modem/tnc.hpp"
#include "afsk_modem/transmit_io.hpp"

namespace afsk_modem::test {

// Time moves only when the test moves it or the controller sleeps. Waits poll, so a waiter
// sees the test's moves; a test never relies on how long anything takes.
class FakeClock final : public Clock {
 public:
  time_point now() override { return time_point(std::chrono::nanoseconds(ns_.load())); }
  void sleep_for(duration d) override {
    {
      std::lock_guard lock(mutex_);
      sleeps_.push_back(d);
    }
    ns_ += std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
    if (on_sleep) on_sleep();
  }
  void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, time_point) override {
    ++waits;
    cv.wait_for(lock, std::chrono::milliseconds(1));
  }
  std::int64_t wall_ns() override { return 1'700'000'000'123'456'789; }

  void advance(duration d) { ns_ += std::chrono::duration_cast<std::chrono::nanoseconds>(d).count(); }
  std::vector<duration> sleeps() {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }

  std::function<void()> on_sleep;  // called on the sleeping thread after each sleep
  std::atomic<int> waits{0};       // timed waits begun

 private:
  std::atomic<std::int64_t> ns_{1'000'000'000'000};
  std::mutex mutex_;
  std::vector<duration> sleeps_;
};

// What happened, in order: "key", "unkey", "key failed", "unkey failed", "play N",
// "stream", "note: ...".
class Log {
 public:
  void add(std::string event) {
    {
      std::lock_guard lock(mutex_);
      events_.push_back(std::move(event));
    }
    changed_.notify_all();
  }
  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::string> notes() {
    std::vector<std::string> out;
    for (const auto& e : events())
      if (e.starts_with("note: ")) out.push_back(e.substr(6));
    return out;
  }
  std::size_t count(const std::string& event) {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count(events_.begin(), events_.end(), event));
  }
  // Waits until `event` has been logged `times` times; the limit only keeps a broken test from
  // hanging.
  bool wait_for(const std::string& event, std::size_t times = 1) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] {
      return static_cast<std::size_t>(std::count(events_.begin(), events_.end(), event)) >= times;
    });
  }
  Note note() {
    return [this](std::string text) { add("note: " + text); };
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
};

class FakePtt final : public Ptt {
 public:
  struct State {
    std::atomic<bool> keyed{false};
    std::atomic<bool> fail_key{false};
    std::atomic<int> unkey_failures{0};  // the next this many unkeys fail
  };
  FakePtt(Log& log, std::shared_ptr<State> state) : log_(log), state_(std::move(state)) {}
  std::expected<void, std::string> key(bool on) override {
    if (on && state_->fail_key) {
      log_.add("key failed");
      return std::unexpected(std::string("no line"));
    }
    if (!on && state_->unkey_failures > 0) {
      --state_->unkey_failures;
      log_.add("unkey failed");
      return std::unexpected(std::string("line stuck"));
    }
    state_->keyed = on;
    log_.add(on ? "key" : "unkey");
    return {};
  }

 private:
  Log& log_;
  std::shared_ptr<State> state_;
};

class FakeOutput final : public Output {
 public:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool hold = false;  // play waits until the test lets it go
    std::string fail;   // play fails with this text when not empty
    std::vector<float> last;
    void hold_plays() {
      std::lock_guard lock(mutex);
      hold = true;
    }
    void release() {
      {
        std::lock_guard lock(mutex);
        hold = false;
      }
      changed.notify_all();
    }
  };
  FakeOutput(Log& log, std::shared_ptr<State> state) : log_(log), state_(std::move(state)) {}

  std::expected<void, std::string> play(std::vector<float> samples) override {
    log_.add("play " + std::to_string(samples.size()));
    std::unique_lock lock(state_->mutex);
    state_->last = std::move(samples);
    state_->changed.wait(lock, [&] { return !state_->hold; });
    if (!state_->fail.empty()) return std::unexpected(state_->fail);
    return {};
  }
  std::expected<bool, std::string> play_stream(ChunkSource source, const std::atomic<bool>& cancel) override {
    log_.add("stream");
    {
      std::unique_lock lock(state_->mutex);
      state_->changed.wait(lock, [&] { return !state_->hold; });
    }
    while (!cancel)
      if (!source()) return true;
    return false;
  }

 private:
  Log& log_;
  std::shared_ptr<State> state_;
};

// Flags on the air: the receive side sees a busy channel, and with no further input it stays
// so. The input rate is the record's own.
inline bool make_busy(Tnc& tnc) {
  std::vector<std::uint8_t> levels;
  hdlc_encoder::Nrzi nrzi(levels);
  for (int i = 0; i < 40; ++i) nrzi.emit_byte(kHdlcFlag);
  auto r = tnc.record();
  const auto samples = modulate(levels, static_cast<std::uint32_t>(r->input_rate), r->mode, 0.6);
  r->receiver.process(samples);
  return r->channel_busy();
}

}  // namespace afsk_modem::test
