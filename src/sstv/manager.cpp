/*
 * Holds the state the page's commands act on and starts and stops the listening thread.
 * start_listening joins the shared input, starts the thread, stores the Listening in its slot and
 * then lets apply_listen_copy open the speaker. Commands and the thread meet in the shared
 * SstvStats: the commands set the locked name and read the level and current picture, which the
 * thread writes. Slow work is done on copies taken out of a slot, not under its lock.
 */
#include "sstv/manager.hpp"

#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "sstv/speaker.hpp"

namespace sstv {
namespace {

std::unexpected<std::string> cannot_listen(const std::string& why) {
  return std::unexpected(fmt::format("Could not listen for SSTV: {}", why));
}

}  // namespace

SstvManager::SstvManager(std::filesystem::path data_folder, std::shared_ptr<listen_input::ListenInput> input,
                         std::shared_ptr<modem::audio::AudioHost> audio, ListenLimits limits)
    : data_folder_(std::move(data_folder)), input_(std::move(input)), audio_(std::move(audio)), limits_(limits) {}

std::shared_ptr<modem::audio::AudioHost> SstvManager::audio() const {
  // With no host given, the default one is asked for at each call.
  return audio_ ? audio_ : modem::audio::default_host();
}

void SstvManager::stop_sending() { transmission_.stop_and_wait(); }

void SstvManager::stop_playing() { playback_->stop(); }

SpeakerSettings SstvManager::speaker_settings() const {
  std::lock_guard lock(speaker_mutex_);
  return speaker_;
}

// Compares and stores under one lock, so each call is judged against the settings it replaces. It
// only answers whether the copy must be renewed; the caller has to run apply_listen_copy.
bool SstvManager::set_speaker_settings(SpeakerSettings settings) {
  std::lock_guard lock(speaker_mutex_);
  const bool renews = renews_receive_copy(speaker_, settings);
  speaker_ = std::move(settings);
  return renews;
}

void SstvManager::apply_listen_copy(const common::Emitter& emit) {
  const SpeakerSettings settings = speaker_settings();
  std::optional<modem::audio::DeviceEntry> input;
  std::uint32_t rate = 0;
  std::shared_ptr<SstvStats> stats;
  // Takes copies of what is needed, so the slot is free again before a device opens. The shared
  // pointer keeps the statistics alive even if listening ends meanwhile.
  listening_->with([&](Listening* listening) {
    if (!listening) return;
    input = modem::audio::DeviceEntry{listening->input_id, listening->input_name};
    rate = listening->rate;
    stats = listening->stats;
  });
  // Nothing is listening, so the stored settings wait for the next start_listening.
  if (!stats) return;
  // The listening thread feeds the copy under the copy's own lock: it is held only to take the
  // copy out and to put the new one in, never while a device opens or a copy stops.
  const bool was_playing = stats->copy.take() != nullptr;
  if (settings.listen) {
    auto copy = start_speaker(settings, SpeakerPart::receive, rate, input, std::nullopt, audio(), emit);
    if (!copy) return;
    // Listening ended while the speaker opened: its copy ends with it.
    if (stats->copy.put(std::move(copy))) report_speaker(emit, SpeakerPart::receive, "off", "");
  } else if (was_playing) {
    report_speaker(emit, SpeakerPart::receive, "off", "");
  }
}

std::expected<std::string, std::string> SstvManager::start_listening(const StartOptions& options,
                                                                     common::Emitter emitter, common::Clocks clock) {
  // Parsed before the old listening is stopped, so bad mode tables leave it running.
  auto modes = sstv_modem::parse_modes(options.modes_json);
  if (!modes) return std::unexpected(modes.error());
  // From here on the old listening is gone, even when joining the input or starting the thread
  // fails.
  stop_listening();

  auto joining = listening_->join(*input_, "sstv", options.input_id, options.input_name, emitter);
  if (!joining) return cannot_listen(joining.error());
  const std::uint64_t generation = joining->generation;
  listen_input::Joined& joined = joining->joined;
  const std::string route = listen_input::route_of(options.via_channel);
  (*emitter)("sstv-note", {{"text", fmt::format("SSTV listening on \"{}\" ({} Hz){}", joined.label, joined.rate,
                                                joined.shared ? ", shared with CW" : "")}});

  auto stats = std::make_shared<SstvStats>();
  // Set before the thread starts, because ListenLoop reads the lock in its constructor.
  stats->locked_name.set(options.locked_mode);
  auto setup = std::make_shared<ListenSetup>(
      ListenSetup{joined.rate, std::move(*modes), options.record, stats, data_folder_, emitter, std::move(clock)});
  auto blocks = std::make_shared<common::Receiver<listen_input::Block>>(std::move(joined.blocks));
  // The lambda holds shared pointers, so it can be copied; its body moves the contents out and can
  // therefore run only once.
  auto thread = common::BoundedThread::start([setup, blocks] { listen(std::move(*setup), std::move(*blocks)); });
  if (!thread) {
    // This join is not in the slot yet, so stop_listening could not undo it and the sink is left
    // here.
    input_->leave("sstv");
    return cannot_listen(fmt::format("could not start listening: {}", thread.error()));
  }

  // Must come before apply_listen_copy, which finds the listening through the slot. The thread may
  // already be taking blocks by then.
  listening_->store(std::make_unique<Listening>(
      Listening{route, options.input_id, options.input_name, stats, std::move(*thread), joined.rate, generation}));
  apply_listen_copy(emitter);
  return route;
}

void SstvManager::stop_listening() {
  // Taking it out of the slot first means that the wait for the thread runs outside the slot, and
  // that a second call finds nothing and returns.
  if (auto taken = listening_->take()) listen_input::end_listening(*input_, "sstv", *taken, limits_.join);
}

void SstvManager::set_locked_mode(std::string name) {
  // With nothing listening the name is dropped; the next start takes its lock from the options.
  listening_->with([&](Listening* listening) {
    if (listening) listening->stats->locked_name.set(std::move(name));
  });
}

// Copies the values out first and builds the object afterwards. When nothing listens the same keys
// are sent with empty values: false, "", 0. Level and picture have separate locks, so they may
// come from different blocks.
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
  // A level that is NaN or infinite has no JSON number and goes out as null.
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
