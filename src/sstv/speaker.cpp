/*
 * Plays a copy of received or sent audio on a chosen speaker. `start_speaker` checks the device
 * against the cards in use, opens it and starts a thread that pulls blocks from a queue, resamples
 * them to the device's rate and plays them; `SpeakerCopy::feed` fills that queue. `ReceiveCopy`
 * keeps a copy behind a mutex, so it can be swapped while audio is being fed.
 */
#include "sstv/speaker.hpp"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "common/os_error.hpp"
#include "runtime/thread_name.hpp"
#include "sstv/resampler.hpp"
#include "sstv/sound_cards.hpp"

namespace sstv {
namespace {

using namespace std::chrono_literals;
using modem::audio::DeviceEntry;

std::string_view part_text(SpeakerPart part) { return part == SpeakerPart::receive ? "receive" : "send"; }

}  // namespace

void report_speaker(const common::Emitter& emit, SpeakerPart part, std::string_view state, std::string_view detail) {
  (*emit)("sstv-speaker", {{"state", state}, {"part", part_text(part)}, {"route", 0}, {"detail", detail}});
}

std::expected<DeviceEntry, NoCopy> check_speaker(modem::audio::AudioHost& host, const SpeakerSettings& settings,
                                                 const std::optional<DeviceEntry>& radio,
                                                 const std::optional<DeviceEntry>& send_output) {
  auto speaker = modem::audio::describe(host, settings.speaker(), false);
  if (!speaker) return std::unexpected(NoCopy{"failed", speaker.error()});
  const NoCopy refused{"refused", speaker->name};
  if (send_output) {
    if (auto output = modem::audio::describe(host, *send_output, false)) {
      // Tested before `same_card`, which also accepts equal non-empty ids: sending on the speaker
      // itself has its own state, "on-speaker", and is not a refusal.
      if (output->id == speaker->id) return std::unexpected(NoCopy{"on-speaker", ""});
      if (same_card(*output, *speaker)) return std::unexpected(refused);
    }
  }
  if (radio) {
    if (auto input = modem::audio::describe(host, *radio, true); input && same_card(*input, *speaker))
      return std::unexpected(refused);
  }
  for (const auto& avoided : settings.avoid) {
    auto device = modem::audio::describe(host, avoided, false);
    if (device && (device->id == speaker->id || same_card(*device, *speaker))) return std::unexpected(refused);
  }
  return *speaker;
}

// Setting the flag and stopping the link let the thread come to an end, so the join must follow
// them; the link is destroyed only after the join, as the thread may play through it until then.
SpeakerCopy::~SpeakerCopy() {
  *stop_ = true;
  if (link_) link_->stop();
  if (thread_.joinable()) thread_.join();
  sender_.reset();
  link_.reset();
}

// Copies the samples, as the thread may read the block after the caller's span is gone.
void SpeakerCopy::feed(std::span<const float> samples) {
  sender_.offer(std::vector<float>(samples.begin(), samples.end()));
}

// The lock is held through the feed, so `take`, `put` or `close` cannot remove the copy while it
// is in use.
void ReceiveCopy::feed(std::span<const float> samples) {
  std::lock_guard lock(mutex_);
  if (copy_) copy_->feed(samples);
}

std::unique_ptr<SpeakerCopy> ReceiveCopy::take() {
  std::lock_guard lock(mutex_);
  return std::move(copy_);
}

// Null means the copy was taken in; after `close` it comes back to the caller, who then ends it by
// letting it go.
std::unique_ptr<SpeakerCopy> ReceiveCopy::put(std::unique_ptr<SpeakerCopy> copy) {
  std::unique_lock lock(mutex_);
  if (closed_) return copy;
  // A copy put in meanwhile by another change of settings stops outside the lock.
  std::unique_ptr<SpeakerCopy> displaced = std::exchange(copy_, std::move(copy));
  // Ending a copy joins its thread, and under the lock that would hold up `feed`.
  lock.unlock();
  displaced.reset();
  return nullptr;
}

std::unique_ptr<SpeakerCopy> ReceiveCopy::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  return std::move(copy_);
}

std::unique_ptr<SpeakerCopy> start_speaker(const SpeakerSettings& settings, SpeakerPart part, std::uint32_t rate,
                                           const std::optional<DeviceEntry>& radio,
                                           const std::optional<DeviceEntry>& send_output,
                                           std::shared_ptr<modem::audio::AudioHost> host, common::Emitter emit) {
  if (auto checked = check_speaker(*host, settings, radio, send_output); !checked) {
    report_speaker(emit, part, checked.error().state, checked.error().detail);
    return nullptr;
  }
  auto opened = modem::audio::open_either(host, std::nullopt, settings.speaker(),
                                          [emit, part](std::optional<std::string> failure) {
                                            if (failure) report_speaker(emit, part, "failed", *failure);
                                          });
  if (!opened) {
    report_speaker(emit, part, "failed", opened.error());
    return nullptr;
  }
  std::unique_ptr<SpeakerCopy> copy(new SpeakerCopy());
  auto [sender, receiver] = common::channel<std::vector<float>>(SpeakerCopy::kQueueBlocks);
  copy->sender_ = std::move(sender);
  copy->link_.emplace(std::move(opened->link));
  modem::audio::Player player = opened->player;
  const std::uint32_t out_rate = player.rate();
  // Both rates are raised to at least 1, so a rate of 0 cannot divide by zero; 24000 into 48000
  // gives 0.5.
  const double ratio = static_cast<double>(std::max<std::uint32_t>(rate, 1)) / std::max<std::uint32_t>(out_rate, 1);
  const auto lead = part == SpeakerPart::send ? 500ms : 80ms;

  // Shared pointers, so a copied source still reads the same queue and continues the same
  // resampling.
  auto queue = std::make_shared<common::Receiver<std::vector<float>>>(std::move(receiver));
  auto resampler = std::make_shared<Resampler>(ratio, settings.volume);
  modem::audio::ChunkSource source = [queue, resampler, stop = copy->stop_]() -> std::optional<std::vector<float>> {
    if (*stop) return std::nullopt;
    // The short wait brings the source back to the player, and so to the stop flag, while nothing
    // is fed.
    auto block = queue->receive_within(50ms);
    if (!block) {
      if (queue->closed()) return std::nullopt;
      return std::vector<float>();  // nothing yet: the player asks again
    }
    return resampler->process(*block);
  };
  try {
    copy->thread_ = std::thread([player = std::move(player), out_rate, source = std::move(source), stop = copy->stop_, lead]() mutable {
      runtime::set_thread_name("sstv-speaker");
      (void)player.play_live(out_rate, std::move(source), *stop, lead);
    });
  } catch (const std::system_error& e) {
    // No thread was started, so the copy's destructor, run on return, skips the join.
    copy->link_->stop();
    report_speaker(emit, part, "failed", fmt::format("could not start the speaker copy: {}", common::os_error(e.code().value())));
    return nullptr;
  }
  report_speaker(emit, part, "playing", "");
  return copy;
}

}  // namespace sstv
