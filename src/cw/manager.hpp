#pragma once
// CW's state: listening and the transmission, each in a slot behind its own lock.

#include <memory>
#include <mutex>
#include <optional>

#include "common/job.hpp"
#include "listen_input/listen_input.hpp"
#include "modem/audio/audio_host.hpp"
#include "sending/transmission.hpp"

namespace cw {

class CwManager {
 public:
  // `audio` is where sending opens its output (none: the machine's audio system).
  explicit CwManager(std::shared_ptr<listen_input::ListenInput> input,
                     std::shared_ptr<modem::audio::AudioHost> audio = nullptr)
      : input_(std::move(input)), audio_(std::move(audio)) {}

  listen_input::ListenInput& input() { return *input_; }
  std::shared_ptr<modem::audio::AudioHost> audio() const;

  sending::TransmissionSlot& sending() { return sending_; }
  // Page load: raises the sending's stop flag and waits a bounded time for its thread.
  void stop_sending();
  void stop_listening();

 private:
  std::shared_ptr<listen_input::ListenInput> input_;
  std::shared_ptr<modem::audio::AudioHost> audio_;
  sending::TransmissionSlot sending_;
  std::mutex listening_mutex_;
  std::optional<common::Job> listening_;  // the "cw-read" thread
};

}  // namespace cw
