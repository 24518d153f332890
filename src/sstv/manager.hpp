#pragma once
// SSTV's state: listening, the transmission, the playback of a recording and the speaker
// copy's settings, each in a slot of its own behind its own lock; no operation holds two of them.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "common/emitter.hpp"
#include "listen_input/listen_input.hpp"
#include "listen_input/listening_slot.hpp"
#include "modem/audio/audio_host.hpp"
#include "sending/transmission.hpp"
#include "sstv/listen.hpp"
#include "sstv/playback.hpp"
#include "sstv/speaker_settings.hpp"
#include "sstv/start_options.hpp"

namespace sstv {

// How long a stop waits for the listening thread to end before it lets it end alone.
struct ListenLimits {
  std::chrono::milliseconds join{10000};
};

class SstvManager : public std::enable_shared_from_this<SstvManager> {
 public:
  // `audio` is where sending, playback and the speaker open their outputs (none: the
  // machine's audio system).
  SstvManager(std::filesystem::path data_folder, std::shared_ptr<listen_input::ListenInput> input,
              std::shared_ptr<modem::audio::AudioHost> audio = nullptr, ListenLimits limits = {});

  const std::filesystem::path& data_folder() const { return data_folder_; }
  listen_input::ListenInput& input() { return *input_; }
  std::shared_ptr<modem::audio::AudioHost> audio() const;

  sending::TransmissionSlot& transmission() { return transmission_; }
  // Page load: raises the transmission's stop flag and waits a bounded time for its thread.
  void stop_sending();

  const std::shared_ptr<PlaybackSlot>& playback() const { return playback_; }
  void stop_playing();

  SpeakerSettings speaker_settings() const;
  // Stores the page's settings; true when a running receive copy must be made again.
  bool set_speaker_settings(SpeakerSettings settings);
  // Makes the receive copy of running listening match the settings.
  void apply_listen_copy(const common::Emitter& emit);

  // Ends any listening, joins the "sstv" sink of the shared input and starts the listening
  // thread, with the speaker's receive copy when the settings ask for one; answers the route.
  // Fails with the mode tables' text, or "Could not listen for SSTV: {}".
  std::expected<std::string, std::string> start_listening(const StartOptions& options, common::Emitter emitter,
                                                          common::Clocks clock = common::Clocks::system());
  // Ends listening, if it runs, and waits (bounded) for its thread.
  void stop_listening();
  // Locks later pictures to the mode of that name while listening runs.
  void set_locked_mode(std::string name);
  // The statistics object of `sstv_stats`.
  nlohmann::ordered_json listening_stats();

 private:
  std::filesystem::path data_folder_;
  std::shared_ptr<listen_input::ListenInput> input_;
  std::shared_ptr<modem::audio::AudioHost> audio_;
  ListenLimits limits_;
  sending::TransmissionSlot transmission_;
  std::shared_ptr<PlaybackSlot> playback_ = std::make_shared<PlaybackSlot>();
  mutable std::mutex speaker_mutex_;
  SpeakerSettings speaker_;
  std::shared_ptr<listen_input::ListeningSlot<Listening>> listening_ =
      std::make_shared<listen_input::ListeningSlot<Listening>>();
};

}  // namespace sstv
