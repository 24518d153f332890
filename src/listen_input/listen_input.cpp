/*
 * Shares one capture per input among named listeners. A join either adds a sink to a listed input
 * or opens the device, starts a detached thread and lists the input; blocks then go from the
 * capture's queue through that thread into each sink's own queue. Leaving or a device failure
 * takes sinks off the list the thread reads. Locks nest in one order: join_mutex_, inputs_mutex_,
 * then a Sinks mutex.
 */
#include "listen_input/listen_input.hpp"

#include <algorithm>
#include <cmath>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "common/os_error.hpp"
#include "modem/audio/audio_link.hpp"
#include "runtime/thread_name.hpp"

namespace listen_input {

Transmitting::~Transmitting() {
  if (input_) input_->end_transmission();
}

ListenInput::ListenInput() : ListenInput(sound_opener()) {}

ListenInput::ListenInput(Opener opener, std::function<void()> before_listing)
    : opener_(std::move(opener)), before_listing_(std::move(before_listing)) {}

std::expected<Joined, std::string> ListenInput::join(std::string_view sink, const std::string& id,
                                                     const std::string& name, Gone gone) {
  auto [sender, receiver] = common::channel<Block>(kSinkBlocks);
  Sink made{std::move(sender), std::string(sink), std::make_shared<std::atomic<std::uint32_t>>(0), std::move(gone)};

  std::lock_guard joining(join_mutex_);
  // Inside the joins' lock, so two joins of one listener never both stay.
  leave(sink);
  std::uint64_t serial = 0;
  {
    std::lock_guard lock(inputs_mutex_);
    for (auto& input : inputs_) {
      if (input.id != id || input.name != name) continue;
      {
        std::lock_guard sinks(input.sinks->mutex);
        input.sinks->list.push_back(std::move(made));
      }
      return Joined{std::move(receiver), input.label, input.rate, true};
    }
    serial = next_serial_.fetch_add(1);
    // Recorded before the opener runs, because from then on the device can fail and device_gone
    // needs a place for the text.
    opening_ = Opening{serial, std::nullopt};
  }

  // Weak, so the capture's action does not keep this object alive; a failure after its end is
  // ignored.
  std::weak_ptr<ListenInput> self = weak_from_this();
  DeviceGone device_gone = [self, serial](std::optional<std::string> failure) {
    // No text means a stop. leave calls `stop` while it holds inputs_mutex_, so this path returns
    // without taking that lock.
    if (!failure) return;
    if (auto input = self.lock()) input->device_gone(serial, *failure);
  };
  auto opened = opener_(id, name, std::move(device_gone));
  auto forget_opening = [this] {
    std::lock_guard lock(inputs_mutex_);
    opening_.reset();
  };
  if (!opened) {
    forget_opening();
    return std::unexpected(opened.error());
  }

  auto sinks = std::make_shared<Sinks>();
  // Added before the thread starts, so the first block already finds the sink.
  sinks->list.push_back(std::move(made));
  try {
    // The detached thread holds its own shares of the sinks and the mute flag, so it can outlive
    // the input and this object.
    std::thread(spread, std::move(opened->blocks), sinks, muted_).detach();
  } catch (const std::system_error& error) {
    forget_opening();
    // Nothing would read the capture and leave does not know of it yet, so it is stopped here.
    opened->stop();
    return std::unexpected(fmt::format("could not start listening: {}", common::os_error(error.code().value())));
  }

  if (before_listing_) before_listing_();
  // The marker goes and the input is listed in one step: a failure comes either before it,
  // into the marker, or after it, to the listed input.
  std::lock_guard lock(inputs_mutex_);
  // Still this join's marker: joins alone set and clear it, and join_mutex_ lets one run at a
  // time.
  std::optional<std::string> failed = std::move(opening_->failure);
  opening_.reset();
  // The device ended before the input was listed; nothing would ever feed this sink. Its
  // "listen-input" thread ends with the capture's queue.
  if (failed) return std::unexpected(*failed);
  Joined joined{std::move(receiver), opened->label, opened->rate, false};
  inputs_.push_back(Input{id, name, std::move(opened->label), std::move(sinks), std::move(opened->stop),
                          std::move(opened->overruns), serial, opened->rate});
  return joined;
}

void ListenInput::leave(std::string_view sink) {
  // Sinks and stopped inputs are let go after the lock: a sink's queue and its action may hold
  // anything the listener gave them.
  std::vector<Sink> removed;
  std::vector<Input> ended;
  {
    std::lock_guard lock(inputs_mutex_);
    for (auto it = inputs_.begin(); it != inputs_.end();) {
      bool empty = false;
      {
        std::lock_guard sinks(it->sinks->mutex);
        auto& list = it->sinks->list;
        for (auto s = list.begin(); s != list.end();) {
          if (s->name == sink) {
            removed.push_back(std::move(*s));
            s = list.erase(s);
          } else {
            ++s;
          }
        }
        empty = list.empty();
      }
      if (empty) {
        it->stop();
        ended.push_back(std::move(*it));
        it = inputs_.erase(it);
      } else {
        ++it;
      }
    }
  }
}

std::expected<Transmitting, std::string> ListenInput::transmitting(std::string_view what) {
  std::lock_guard lock(sending_mutex_);
  if (sending_) return std::unexpected(fmt::format("{} is being sent", *sending_));
  sending_ = std::string(what);
  *muted_ = true;
  return Transmitting(shared_from_this());
}

void ListenInput::end_transmission() {
  {
    std::lock_guard lock(sending_mutex_);
    sending_.reset();
  }
  *muted_ = false;
}

std::uint32_t ListenInput::dropped(std::string_view sink) const {
  std::lock_guard lock(inputs_mutex_);
  for (const auto& input : inputs_) {
    std::lock_guard sinks(input.sinks->mutex);
    for (const auto& s : input.sinks->list) {
      // Overruns belong to the capture, so listeners of one input all report them: 3 own drops and
      // 2 overruns give 5.
      if (s.name == sink) return *s.drops + input.overruns();
    }
  }
  return 0;
}

void ListenInput::device_gone(std::uint64_t serial, const std::string& text) {
  std::optional<Input> gone;
  {
    std::lock_guard lock(inputs_mutex_);
    for (auto it = inputs_.begin(); it != inputs_.end(); ++it) {
      if (it->serial != serial) continue;
      gone = std::move(*it);
      inputs_.erase(it);
      break;
    }
    if (!gone) {
      // A serial neither listed nor being opened belongs to an input already left or a join that
      // gave up; its text is dropped.
      if (opening_ && opening_->serial == serial) opening_->failure = text;
      return;
    }
  }
  std::vector<Sink> sinks;
  {
    std::lock_guard lock(gone->sinks->mutex);
    sinks.swap(gone->sinks->list);
  }
  // No lock of this class is held here, so an action may call leave or dropped without blocking on
  // this thread.
  for (auto& sink : sinks) {
    sink.sender.reset();
    sink.gone(text);
  }
  // The device has already stopped: `stop` is not called.
}

void spread(common::Receiver<Block> blocks, std::shared_ptr<Sinks> sinks, std::shared_ptr<std::atomic<bool>> muted) {
  runtime::set_thread_name("listen-input");
  while (auto block = blocks.receive()) {
    // Muted blocks are still taken off the queue, so they do not pile up and reach the listeners
    // afterwards.
    if (*muted) continue;
    std::lock_guard lock(sinks->mutex);
    auto& list = sinks->list;
    for (std::size_t i = 0; i < list.size(); ++i) {
      // The last sink takes the block itself; every other one a copy.
      Block copy;
      // Moving is left to the last turn because earlier ones still read the block: three sinks
      // cost two copies and one move.
      if (i + 1 == list.size()) copy = std::move(*block);
      else copy = *block;
      if (list[i].sender.offer(std::move(copy)) == common::Offered::full) ++*list[i].drops;
    }
  }
}

float rms(std::span<const float> block) {
  float sum = 0;
  for (const float x : block) sum += x * x;
  // The divisor of at least 1 keeps an empty block from giving 0 / 0. For 0.6 and 0.8 the result
  // is sqrt(1.0 / 2), about 0.71.
  return std::sqrt(sum / static_cast<float>(std::max<std::size_t>(block.size(), 1)));
}

std::string route_of(bool via_channel) { return via_channel ? "audio-channel" : "microphone"; }

Opener sound_opener(std::shared_ptr<modem::audio::AudioHost> host) {
  return [host](const std::string& id, const std::string& name, DeviceGone gone) -> std::expected<OpenedInput, std::string> {
    auto closing = [gone = std::move(gone)](std::optional<std::string> failure) mutable { gone(std::move(failure)); };
    auto opened = modem::audio::open_either(host ? host : modem::audio::default_host(), modem::audio::DeviceEntry{id, name},
                                            std::nullopt, std::move(closing));
    if (!opened) return std::unexpected(opened.error());
    // Both closures below share the link, so it lives as long as either is kept.
    auto link = std::make_shared<modem::audio::AudioLink>(std::move(opened->link));
    return OpenedInput{
        .blocks = std::move(opened->samples),
        .label = std::move(opened->opened.input_name),
        .rate = opened->opened.input_rate,
        .stop = [link] { link->stop(); },
        .overruns = [link] { return link->dropped(); },
    };
  };
}

}  // namespace listen_input
