/*
 * Starts, stops and describes the one listening the manager can hold. A start joins the shared
 * input, hands the resulting blocks to a reading thread and stores that thread in the slot
 * together with its statistics. A stop takes it out of the slot and ends it, and the statistics
 * call reads whatever the slot holds at that moment.
 */
#include "cw/manager.hpp"

#include <fmt/format.h>

namespace cw {
namespace {

std::unexpected<std::string> cannot_listen(const std::string& why) {
  return std::unexpected(fmt::format("Could not listen for CW: {}", why));
}

}  // namespace

// The host given at construction wins; without one, the default is asked for at each call.
std::shared_ptr<modem::audio::AudioHost> CwManager::audio() const {
  return audio_ ? audio_ : modem::audio::default_host();
}

void CwManager::stop_sending() { sending_.stop_and_wait(); }

std::expected<std::string, std::string> CwManager::start_listening(const StartOptions& options,
                                                                   common::Emitter emitter, common::Clocks clock) {
  // The old listening ends before the new join, so a start that then fails leaves nothing
  // listening.
  stop_listening();
  const std::string route = listen_input::route_of(options.via_channel);
  const auto [lo, hi] = pitch_range(options.min_hz, options.max_hz);

  auto joining = listening_->join(*input_, "cw", options.input_id, options.input_name, emitter);
  if (!joining) return cannot_listen(joining.error());
  const std::uint64_t generation = joining->generation;
  listen_input::Joined& joined = joining->joined;
  (*emitter)("cw-note", {{"text", fmt::format("CW listening on \"{}\" ({} Hz), {:.0f} to {:.0f} Hz{}", joined.label,
                                              joined.rate, lo, hi, joined.shared ? ", shared with SSTV" : "")}});

  // Shared by the reading thread, which writes it, and the stored listening, through which
  // listening_stats reads it.
  auto stats = std::make_shared<CwStats>();
  // Behind shared pointers, because a lambda that is not mutable cannot move from its own
  // captures; the body moves both out, which works as it runs once.
  auto setup = std::make_shared<ReadSetup>(ReadSetup{stats, emitter, lo, hi, joined.rate, clock});
  auto blocks = std::make_shared<common::Receiver<listen_input::Block>>(std::move(joined.blocks));
  auto thread = common::BoundedThread::start([setup, blocks] { reader(std::move(*setup), std::move(*blocks)); });
  if (!thread) {
    // Nothing is in the slot yet, so no later stop would leave the input; it must be done here.
    input_->leave("cw");
    return cannot_listen(fmt::format("could not start listening: {}", thread.error()));
  }

  listening_->store(std::make_unique<Listening>(Listening{route, stats, std::move(*thread), generation, std::move(clock)}));
  return route;
}

void CwManager::stop_listening() {
  // Taking empties the slot, so a second stop finds nothing and returns at once.
  if (auto taken = listening_->take()) listen_input::end_listening(*input_, "cw", *taken, join_limit_);
}

nlohmann::ordered_json CwManager::listening_stats() {
  // The slot stays locked throughout, so that the statistics are of one listening.
  return listening_->with([&](Listening* running) {
    nlohmann::ordered_json stats;
    if (!running) {
      stats["listening"] = false;
      stats["source"] = "";
      stats["level"] = 0;
      stats["pitchHz"] = 0;
      stats["wpm"] = 0;
      // No mark is told by -1, since 0 would mean a mark just now.
      stats["markMsAgo"] = -1;
      stats["pattern"] = "";
      stats["inputRoute"] = 0;
      stats["droppedChunks"] = 0;
      return stats;
    }
    const CwStats& s = *running->stats;
    stats["listening"] = true;
    stats["source"] = running->route;
    stats["level"] = s.level.get();
    stats["pitchHz"] = s.pitch.get().value_or(0);
    stats["wpm"] = s.wpm.get().value_or(0);
    const auto mark = s.last_mark.get();
    // Measured on the clock the reading thread stamped the mark with: a mark stamped a quarter of
    // a second ago gives 250.0.
    stats["markMsAgo"] =
        mark ? std::chrono::duration<double, std::milli>(running->clock.monotonic() - *mark).count() : -1.0;
    stats["pattern"] = s.pattern.get();
    stats["inputRoute"] = 0;
    stats["droppedChunks"] = input_->dropped("cw");
    return stats;
  });
}

}  // namespace cw
