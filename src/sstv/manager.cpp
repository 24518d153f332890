#include "sstv/manager.hpp"

#include <cmath>

#include <fmt/format.h>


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

  auto joining = listening_->join(*input_, "sstv", options.input_id, options.input_name, emitter);
  if (!joining) return cannot_listen(joining.error());
  const std::uint64_t generation = joining->generation;
  listen_input::Joined& joined = joining->joined;
  const std::string route = listen_input::route_of(options.via_channel);
  (*emitter)("sstv-note", {{"text", fmt::format("SSTV listening on \"{}\" ({} Hz){}", joined.label, joined.rate,
                                                joined.shared ? ", shared with CW" : "")}});

  auto stats = std::make_shared<SstvStats>();
  stats->locked_name.set(options.locked_mode);
  auto setup = std::make_shared<ListenSetup>(
      ListenSetup{joined.rate, std::move(*modes), options.record, stats, data_folder_, emitter, std::move(clock)});
  auto blocks = std::make_shared<common::Receiver<listen_input::Block>>(std::move(joined.blocks));
  auto thread = common::BoundedThread::start([setup, blocks] { listen(std::move(*setup), std::move(*blocks)); });
  if (!thread) {
    input_->leave("sstv");
    return cannot_listen(fmt::format("could not start listening: {}", thread.error()));
  }

  listening_->store(std::make_unique<Listening>(
      Listening{route, options.input_id, options.input_name, stats, std::move(*thread), joined.rate, generation}));
  return route;
}

void SstvManager::stop_listening() {
  if (auto taken = listening_->take()) listen_input::end_listening(*input_, "sstv", *taken, limits_.join);
}

void SstvManager::set_locked_mode(std::string name) {
  listening_->with([&](Listening* listening) {
    if (listening) listening->stats->locked_name.set(std::move(name));
  });
}

nlohmann::ordered_json SstvManager::listening_stats() {
  std::optional<Current> current;
  float level = 0;
  std::string source;
  std::uint32_t dropped = 0;
  bool listening = false;
  listening_->with([&](Listening* running) {
    if (!running) return;
    listening = true;
    current = running->stats->current.get();
    level = running->stats->level.get();
    source = running->route;
    dropped = input_->dropped("sstv");
  });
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
