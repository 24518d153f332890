#pragma once
// SSTV's state: listening, the transmission, the playback of a recording and the speaker
// copy's settings, each in a slot of its own behind its own lock.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "common/job.hpp"
#include "listen_input/listen_input.hpp"
#include "modem/audio/audio_host.hpp"
#include "sending/transmission.hpp"
#include "sstv/playback.hpp"
#include "sstv/speaker.hpp"
#include "sstv/speaker_settings.hpp"

namespace sstv {

// The receive copy of running listening, shared with the listening thread that feeds it.
struct ReceiveCopy {
  std::mutex mutex;
  std::unique_ptr<SpeakerCopy> copy;
};

struct Listening {
  common::Job job;  // the "sstv-listen" thread
  // What the speaker's receive copy needs of the listening: the input as the page chose it,
  // its rate, and the copy the listening thread feeds.
  std::string input_id;
  std::string input_name;
  std::uint32_t rate = 0;
  std::shared_ptr<ReceiveCopy> speaker = std::make_shared<ReceiveCopy>();
};

class SstvManager {
 public:
  // `audio` is where sending, playback and the speaker open their outputs (none: the
  // machine's audio system).
  SstvManager(std::filesystem::path data_folder, std::shared_ptr<listen_input::ListenInput> input,
              std::shared_ptr<modem::audio::AudioHost> audio = nullptr);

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

  void stop_listening();

 private:
  std::filesystem::path data_folder_;
  std::shared_ptr<listen_input::ListenInput> input_;
  std::shared_ptr<modem::audio::AudioHost> audio_;
  sending::TransmissionSlot transmission_;
  std::shared_ptr<PlaybackSlot> playback_ = std::make_shared<PlaybackSlot>();
  mutable std::mutex speaker_mutex_;
  SpeakerSettings speaker_;
  std::mutex listening_mutex_;
  std::unique_ptr<Listening> listening_;
};

}  // namespace sstv
