#include "cw/manager.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "sstv_modem/filter.hpp"

namespace cw {
namespace {

std::unexpected<std::string> cannot_listen(const std::string& why) {
  return std::unexpected(fmt::format("Could not listen for CW: {}", why));
}

}  // namespace

void CwManager::stop_sending() {
  std::optional<common::Job> job;
  {
    std::lock_guard lock(send_mutex_);
    job.swap(sending_);
  }
  if (job) job->stop_and_join();
}

std::expected<std::string, std::string> CwManager::start_listening(const StartOptions& options,
                                                                   common::Emitter emitter, common::Clocks clock) {
  stop_listening();
  const std::string route = listen_input::route_of(options.via_channel);
  const auto [lo, hi] = pitch_range(options.min_hz, options.max_hz);

  std::uint64_t generation = 0;
  {
    std::lock_guard lock(listening_mutex_);
    generation = ++latest_generation_;
  }
  std::weak_ptr<CwManager> self = weak_from_this();
  listen_input::Gone gone = [self, generation, emitter](std::string reason) {
    if (auto manager = self.lock()) manager->input_gone(generation, reason, emitter);
  };
  auto joined = input_->join("cw", options.input_id, options.input_name, std::move(gone));
  if (!joined) return cannot_listen(joined.error());
  // The decoder is made for the rates it was built for; a device at another rate is refused.
  if (auto rate = sstv_modem::check_input_rate(joined->rate); !rate) {
    input_->leave("cw");
    return cannot_listen(rate.error());
  }
  (*emitter)("cw-note", {{"text", fmt::format("CW listening on \"{}\" ({} Hz), {:.0f} to {:.0f} Hz{}", joined->label,
                                              joined->rate, lo, hi, joined->shared ? ", shared with SSTV" : "")}});

  auto stats = std::make_shared<CwStats>();
  auto setup = std::make_shared<ReadSetup>(ReadSetup{stats, emitter, lo, hi, joined->rate, clock});
  auto blocks = std::make_shared<common::Receiver<listen_input::Block>>(std::move(joined->blocks));
  auto thread = common::BoundedThread::start([setup, blocks] { reader(std::move(*setup), std::move(*blocks)); });
  if (!thread) {
    input_->leave("cw");
    return cannot_listen(fmt::format("could not start listening: {}", thread.error()));
  }

  auto record = std::make_unique<Listening>(Listening{route, stats, std::move(*thread), generation, std::move(clock)});
  std::unique_ptr<Listening> replaced;
  {
    std::lock_guard lock(listening_mutex_);
    // An input that failed at once has ended this listening already: its thread ends by itself.
    if (failed_generation_ != generation) replaced = std::exchange(listening_, std::move(record));
  }
  return route;
}

void CwManager::stop_listening() {
  std::unique_ptr<Listening> taken;
  {
    std::lock_guard lock(listening_mutex_);
    taken = std::move(listening_);
  }
  if (!taken) return;
  input_->leave("cw");
  if (!taken->thread.join_within(join_limit_)) {
    std::fprintf(stderr, "cw: the reading thread did not end within %lld ms; it ends on its own\n",
                 static_cast<long long>(join_limit_.count()));
  }
}

void CwManager::input_gone(std::uint64_t generation, const std::string& reason, const common::Emitter& emitter) {
  std::unique_ptr<Listening> taken;
  bool current = false;
  {
    std::lock_guard lock(listening_mutex_);
    failed_generation_ = generation;
    current = generation == latest_generation_;
    if (listening_ && listening_->generation == generation) taken = std::move(listening_);
  }
  taken.reset();
  if (current) (*emitter)("cw-stopped", {{"reason", reason}});
}

nlohmann::ordered_json CwManager::listening_stats() {
  nlohmann::ordered_json stats;
  std::lock_guard lock(listening_mutex_);
  if (!listening_) {
    stats["listening"] = false;
    stats["source"] = "";
    stats["level"] = 0;
    stats["pitchHz"] = 0;
    stats["wpm"] = 0;
    stats["markMsAgo"] = -1;
    stats["pattern"] = "";
    stats["inputRoute"] = 0;
    stats["droppedChunks"] = 0;
    return stats;
  }
  const CwStats& s = *listening_->stats;
  stats["listening"] = true;
  stats["source"] = listening_->route;
  stats["level"] = s.level.get();
  stats["pitchHz"] = s.pitch.get().value_or(0);
  stats["wpm"] = s.wpm.get().value_or(0);
  const auto mark = s.last_mark.get();
  stats["markMsAgo"] =
      mark ? std::chrono::duration<double, std::milli>(listening_->clock.monotonic() - *mark).count() : -1.0;
  stats["pattern"] = s.pattern.get();
  stats["inputRoute"] = 0;
  stats["droppedChunks"] = input_->dropped("cw");
  return stats;
}

}  // namespace cw
