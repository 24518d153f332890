#include "sstv/manager.hpp"

#include <cmath>
#include <cstdio>

#include <fmt/format.h>

#include "sstv_modem/filter.hpp"

namespace sstv {
namespace {

std::unexpected<std::string> cannot_listen(const std::string& why) {
  return std::unexpected(fmt::format("Could not listen for SSTV: {}", why));
}

}  // namespace

void SstvManager::stop_sending() {
  std::optional<common::Job> job;
  {
    std::lock_guard lock(send_mutex_);
    job.swap(sending_);
  }
  if (job) job->stop_and_join();
}

void SstvManager::stop_playing() {
  std::unique_ptr<Playback> taken;
  {
    std::lock_guard lock(playback_mutex_);
    taken.swap(playback_);
  }
  if (taken && taken->stop_link) taken->stop_link();
}

std::expected<std::string, std::string> SstvManager::start_listening(const StartOptions& options,
                                                                     common::Emitter emitter, common::Clocks clock) {
  auto modes = sstv_modem::parse_modes(options.modes_json);
  if (!modes) return std::unexpected(modes.error());
  stop_listening();

  std::uint64_t generation = 0;
  {
    std::lock_guard lock(listening_mutex_);
    generation = ++latest_generation_;
  }
  const std::string route = listen_input::route_of(options.via_channel);
  std::weak_ptr<SstvManager> self = weak_from_this();
  listen_input::Gone gone = [self, generation, emitter](std::string reason) {
    if (auto manager = self.lock()) manager->input_gone(generation, reason, emitter);
  };
  auto joined = input_->join("sstv", options.input_id, options.input_name, std::move(gone));
  if (!joined) return cannot_listen(joined.error());
  // The receiver is made for the rates it was built for; a device at another rate is refused.
  if (auto rate = sstv_modem::check_input_rate(joined->rate); !rate) {
    input_->leave("sstv");
    return cannot_listen(rate.error());
  }
  (*emitter)("sstv-note", {{"text", fmt::format("SSTV listening on \"{}\" ({} Hz){}", joined->label, joined->rate,
                                                joined->shared ? ", shared with CW" : "")}});

  auto stats = std::make_shared<SstvStats>();
  stats->locked_name.set(options.locked_mode);
  auto setup = std::make_shared<ListenSetup>(
      ListenSetup{joined->rate, std::move(*modes), options.record, stats, data_folder_, emitter, std::move(clock)});
  auto blocks = std::make_shared<common::Receiver<listen_input::Block>>(std::move(joined->blocks));
  auto thread = common::BoundedThread::start([setup, blocks] { listen(std::move(*setup), std::move(*blocks)); });
  if (!thread) {
    input_->leave("sstv");
    return cannot_listen(fmt::format("could not start listening: {}", thread.error()));
  }

  auto record = std::make_unique<Listening>(
      Listening{route, options.input_id, options.input_name, stats, std::move(*thread), joined->rate, generation});
  std::unique_ptr<Listening> replaced;
  {
    std::lock_guard lock(listening_mutex_);
    // An input that failed at once has ended this listening already: its thread ends by itself.
    if (failed_generation_ != generation) replaced = std::exchange(listening_, std::move(record));
  }
  return route;
}

void SstvManager::stop_listening() {
  std::unique_ptr<Listening> taken;
  {
    std::lock_guard lock(listening_mutex_);
    taken = std::move(listening_);
  }
  if (!taken) return;
  input_->leave("sstv");
  if (!taken->thread.join_within(limits_.join)) {
    std::fprintf(stderr, "sstv: the listening thread did not end within %lld ms; it ends on its own\n",
                 static_cast<long long>(limits_.join.count()));
  }
}

void SstvManager::input_gone(std::uint64_t generation, const std::string& reason, const common::Emitter& emitter) {
  std::unique_ptr<Listening> taken;
  bool current = false;
  {
    std::lock_guard lock(listening_mutex_);
    failed_generation_ = generation;
    current = generation == latest_generation_;
    if (listening_ && listening_->generation == generation) taken = std::move(listening_);
  }
  // The thread is not waited for: its queue has ended, and it ends by itself.
  taken.reset();
  if (current) (*emitter)("sstv-stopped", {{"reason", reason}});
}

void SstvManager::set_locked_mode(std::string name) {
  std::lock_guard lock(listening_mutex_);
  if (listening_) listening_->stats->locked_name.set(std::move(name));
}

nlohmann::ordered_json SstvManager::listening_stats() {
  std::optional<Current> current;
  float level = 0;
  std::string source;
  std::uint32_t dropped = 0;
  bool listening = false;
  {
    std::lock_guard lock(listening_mutex_);
    if (listening_) {
      listening = true;
      current = listening_->stats->current.get();
      level = listening_->stats->level.get();
      source = listening_->route;
      dropped = input_->dropped("sstv");
    }
  }
  nlohmann::ordered_json stats;
  stats["listening"] = listening;
  stats["source"] = source;
  stats["level"] = std::isfinite(level) ? nlohmann::ordered_json(level) : nlohmann::ordered_json(nullptr);
  stats["receiving"] = current.has_value();
  stats["mode"] = current ? current->mode : std::string();
  stats["linesDone"] = current ? current->lines_done : 0;
  stats["height"] = current ? current->height : 0;
  stats["inputRoute"] = 0;
  stats["droppedChunks"] = dropped;
  return stats;
}

}  // namespace sstv
