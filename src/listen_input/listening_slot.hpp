#pragma once
// A family's slot for its running listening (SSTV's or CW's), behind one lock, and how such a
// listening ends. Each start takes a generation, so that an input failing late ends only the
// listening it was opened for, never a newer one.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "common/bounded_thread.hpp"
#include "common/emitter.hpp"
#include "listen_input/listen_input.hpp"
#include "runtime/thread_name.hpp"
#include "sstv_modem/filter.hpp"

namespace listen_input {

// `Listening` has a `common::BoundedThread thread` and a `std::uint64_t generation`. Held by a
// shared reference, which the failure actions of the sinks hold weakly.
template <class Listening>
class ListeningSlot : public std::enable_shared_from_this<ListeningSlot<Listening>> {
 public:
  struct Joining {
    std::uint64_t generation;
    Joined joined;
  };

  // Joins `sink` ("sstv" or "cw") for a listening about to start, which from now on is the
  // newest. When its input fails it leaves the slot and "{sink}-stopped" {reason} goes out
  // through `emitter`. An input whose rate the receivers are not made for is left again.
  std::expected<Joining, std::string> join(ListenInput& input, std::string_view sink, const std::string& id,
                                           const std::string& name, common::Emitter emitter) {
    std::uint64_t generation = 0;
    {
      std::lock_guard lock(mutex_);
      generation = ++latest_;
    }
    std::weak_ptr<ListeningSlot> self = this->weak_from_this();
    Gone gone = [self, generation, emitter, stopped = fmt::format("{}-stopped", sink)](std::string reason) {
      auto slot = self.lock();
      if (slot && slot->fail(generation)) (*emitter)(stopped, {{"reason", reason}});
    };
    auto joined = input.join(sink, id, name, std::move(gone));
    if (!joined) return std::unexpected(joined.error());
    if (auto rate = sstv_modem::check_input_rate(joined->rate); !rate) {
      input.leave(sink);
      return std::unexpected(rate.error());
    }
    return Joining{generation, std::move(*joined)};
  }

  // Keeps a started listening unless its input has failed meanwhile; then its thread, whose
  // queue has ended, ends by itself.
  void store(std::unique_ptr<Listening> listening) {
    std::unique_ptr<Listening> replaced;
    std::lock_guard lock(mutex_);
    if (failed_ != listening->generation) replaced = std::exchange(slot_, std::move(listening));
  }

  std::unique_ptr<Listening> take() {
    std::lock_guard lock(mutex_);
    return std::move(slot_);
  }

  // The input of listening `generation` failed: it leaves the slot, its thread is not waited
  // for. True when it is the newest listening, whose end the page must hear of.
  bool fail(std::uint64_t generation) {
    std::unique_ptr<Listening> taken;
    std::lock_guard lock(mutex_);
    failed_ = generation;
    if (slot_ && slot_->generation == generation) taken = std::move(slot_);
    return generation == latest_;
  }

  // Runs `use` with the listening, or null, under the slot's lock.
  template <class Use>
  auto with(Use&& use) {
    std::lock_guard lock(mutex_);
    return use(slot_.get());
  }

 private:
  std::mutex mutex_;
  std::unique_ptr<Listening> slot_;
  std::uint64_t latest_ = 0;
  std::uint64_t failed_ = 0;
};

// Ends a listening taken out of its slot: its sink leaves the input, so its queue ends, then
// its thread is waited for, but no longer than `limit`.
template <class Listening>
void end_listening(ListenInput& input, std::string_view sink, Listening& listening, std::chrono::milliseconds limit) {
  input.leave(sink);
  if (!listening.thread.join_within(limit)) {
    std::fprintf(stderr, "%.*s: the listening thread did not end within %lld ms; it ends on its own\n",
                 static_cast<int>(sink.size()), sink.data(), static_cast<long long>(limit.count()));
  }
}

// The body of a listening thread: names it, feeds every block of the queue to `loop` until the
// queue ends, then ends the loop.
template <class Loop>
void run(std::string_view thread_name, Loop& loop, common::Receiver<Block> blocks) {
  runtime::set_thread_name(thread_name);
  while (auto block = blocks.receive()) loop.feed(*block);
  loop.end();
}

}  // namespace listen_input
