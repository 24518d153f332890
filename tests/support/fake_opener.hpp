#pragma once
// A stand-in for the sound inputs behind the shared listening input: each open makes a capture
// whose blocks the test sends (a WAV file's samples, cut into blocks), which it can fail as an
// unplugged device does, and whose opening it can hold up. Captures are kept for the test to
// look at after they ended.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/channel.hpp"
#include "listen_input/listen_input.hpp"

namespace test_support {

class FakeOpener {
 public:
  struct Capture {
    std::string id;
    std::string name;
    std::mutex mutex;
    common::Sender<listen_input::Block> sender;  // empty once the capture has ended
    listen_input::DeviceGone gone;
    bool stopped = false;
    std::uint32_t overruns = 0;
  };

  FakeOpener() : state_(std::make_shared<State>()) {}

  // ---- what the next opens do ----
  void set_rate(std::uint32_t rate) { with([&](State& s) { s.rate = rate; }); }
  void set_label(std::string label) { with([&](State& s) { s.label = std::move(label); }); }
  void set_error(std::optional<std::string> error) { with([&](State& s) { s.error = std::move(error); }); }
  // Opens wait until `release`.
  void hold() { with([](State& s) { s.held = true; }); }
  void release() { with([](State& s) { s.held = false; }); }
  // A device that fails while it is being opened: its failure is reported before the open returns.
  void fail_while_opening(std::string text) { with([&](State& s) { s.fail_opening = std::move(text); }); }

  listen_input::Opener opener() const {
    return [state = state_](const std::string& id, const std::string& name,
                            listen_input::DeviceGone gone) -> std::expected<listen_input::OpenedInput, std::string> {
      std::unique_lock lock(state->mutex);
      ++state->opening;
      state->changed.notify_all();
      state->changed.wait(lock, [&] { return !state->held; });
      --state->opening;
      if (state->error) return std::unexpected(*state->error);
      auto capture = std::make_shared<Capture>();
      capture->id = id;
      capture->name = name;
      auto [sender, receiver] = common::channel<listen_input::Block>(256);
      capture->sender = std::move(sender);
      capture->gone = std::move(gone);
      state->captures.push_back(capture);
      state->changed.notify_all();
      if (state->fail_opening) {
        auto text = *std::exchange(state->fail_opening, std::nullopt);
        lock.unlock();
        end(*capture, text);
        lock.lock();
      }
      return listen_input::OpenedInput{
          .blocks = std::move(receiver),
          .label = state->label,
          .rate = state->rate,
          .stop =
              [capture] {
                std::lock_guard guard(capture->mutex);
                capture->stopped = true;
                capture->sender.reset();
              },
          .overruns =
              [capture] {
                std::lock_guard guard(capture->mutex);
                return capture->overruns;
              },
      };
    };
  }

  // ---- looking at the captures ----
  std::size_t opens() const {
    std::lock_guard lock(state_->mutex);
    return state_->captures.size();
  }
  std::shared_ptr<Capture> capture(std::size_t i) const {
    std::lock_guard lock(state_->mutex);
    return state_->captures.at(i);
  }
  bool stopped(std::size_t i) const {
    auto c = capture(i);
    std::lock_guard lock(c->mutex);
    return c->stopped;
  }
  // Waits (bounded) until an open is under way, as `hold` keeps it.
  bool wait_opening() const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, std::chrono::seconds(30), [&] { return state_->opening > 0; });
  }

  // ---- what the devices do ----
  // A captured block to capture `i`; false when that capture has ended or its queue is full.
  bool push(std::size_t i, listen_input::Block block) const {
    auto c = capture(i);
    std::lock_guard lock(c->mutex);
    return c->sender.offer(std::move(block)) == common::Offered::sent;
  }
  // `samples` in blocks of `block` samples; false when one was refused.
  bool stream(std::size_t i, std::span<const float> samples, std::size_t block) const {
    for (std::size_t at = 0; at < samples.size(); at += block) {
      auto part = samples.subspan(at, std::min(block, samples.size() - at));
      if (!push(i, listen_input::Block(part.begin(), part.end()))) return false;
    }
    return true;
  }
  void set_overruns(std::size_t i, std::uint32_t n) const {
    auto c = capture(i);
    std::lock_guard lock(c->mutex);
    c->overruns = n;
  }
  // The device of capture `i` fails with `text`, as the audio layer reports it.
  void fail(std::size_t i, const std::string& text) const { end(*capture(i), text); }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::shared_ptr<Capture>> captures;
    std::string label = "Fake Input";
    std::uint32_t rate = 48000;
    std::optional<std::string> error;
    std::optional<std::string> fail_opening;
    bool held = false;
    int opening = 0;
  };

  template <class F>
  void with(F&& change) {
    {
      std::lock_guard lock(state_->mutex);
      change(*state_);
    }
    state_->changed.notify_all();
  }

  static void end(Capture& capture, const std::string& text) {
    listen_input::DeviceGone gone;
    {
      std::lock_guard lock(capture.mutex);
      capture.sender.reset();
      gone = std::move(capture.gone);
    }
    if (gone) gone(text);
  }

  std::shared_ptr<State> state_;
};

}  // namespace test_support
