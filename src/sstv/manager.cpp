#include "sstv/manager.hpp"

#include "modem/audio/audio_link.hpp"

namespace sstv {

SstvManager::SstvManager(std::filesystem::path data_folder, std::shared_ptr<listen_input::ListenInput> input,
                         std::shared_ptr<modem::audio::AudioHost> audio)
    : data_folder_(std::move(data_folder)),
      input_(std::move(input)),
      audio_(std::move(audio)) {}

std::shared_ptr<modem::audio::AudioHost> SstvManager::audio() const {
  return audio_ ? audio_ : modem::audio::default_host();
}

void SstvManager::stop_sending() { transmission_.stop_and_wait(); }

void SstvManager::stop_playing() { playback_->stop(); }

SpeakerSettings SstvManager::speaker_settings() const {
  std::lock_guard lock(speaker_mutex_);
  return speaker_;
}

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
  std::shared_ptr<ReceiveCopy> slot;
  {
    std::lock_guard lock(listening_mutex_);
    if (!listening_) return;
    input = modem::audio::DeviceEntry{listening_->input_id, listening_->input_name};
    rate = listening_->rate;
    slot = listening_->speaker;
  }
  // The listening thread feeds the copy under the slot's lock: it is held only to take the
  // copy out and to put the new one in, never while a device opens.
  std::unique_ptr<SpeakerCopy> before;
  {
    std::lock_guard lock(slot->mutex);
    before.swap(slot->copy);
  }
  const bool was_playing = before != nullptr;
  before.reset();
  if (settings.listen) {
    auto copy = start_speaker(settings, SpeakerPart::receive, rate, input, std::nullopt, audio(), emit);
    std::lock_guard lock(slot->mutex);
    slot->copy = std::move(copy);
  } else if (was_playing) {
    report_speaker(emit, SpeakerPart::receive, "off", "");
  }
}

void SstvManager::stop_listening() {
  std::unique_ptr<Listening> taken;
  {
    std::lock_guard lock(listening_mutex_);
    taken.swap(listening_);
  }
  if (!taken) return;
  input_->leave("sstv");
  taken->job.stop_and_join();
}

}  // namespace sstv
