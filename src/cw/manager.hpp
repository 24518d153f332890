#pragma once
// CW's state: listening and the transmission, each in a slot behind its own lock.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "common/clocks.hpp"
#include "common/emitter.hpp"
#include "cw/listen.hpp"
#include "cw/start_options.hpp"
#include "listen_input/listen_input.hpp"
#include "listen_input/listening_slot.hpp"
#include "modem/audio/audio_host.hpp"
#include "sending/transmission.hpp"

namespace cw {

class CwManager : public std::enable_shared_from_this<CwManager> {
 public:
  // `audio` is where sending opens its output (none: the machine's audio system);
  // `join_limit`: how long a stop waits for the reading thread before it lets it end alone.
  explicit CwManager(std::shared_ptr<listen_input::ListenInput> input,
                     std::shared_ptr<modem::audio::AudioHost> audio = nullptr,
                     std::chrono::milliseconds join_limit = std::chrono::seconds(10))
      : input_(std::move(input)), audio_(std::move(audio)), join_limit_(join_limit) {}

  listen_input::ListenInput& input() { return *input_; }
  std::shared_ptr<modem::audio::AudioHost> audio() const;

  sending::TransmissionSlot& sending() { return sending_; }
  // Page load: raises the sending's stop flag and waits a bounded time for its thread.
  void stop_sending();

  // Ends any listening, joins the "cw" sink of the shared input and starts "cw-read"; answers
  // the route. Fails with "Could not listen for CW: {}".
  std::expected<std::string, std::string> start_listening(const StartOptions& options, common::Emitter emitter,
                                                          common::Clocks clock = common::Clocks::system());
  // Ends listening, if it runs (its over ends with a final report), and waits (bounded) for its thread.
  void stop_listening();
  // The statistics object of `cw_stats`.
  nlohmann::ordered_json listening_stats();

 private:
  std::shared_ptr<listen_input::ListenInput> input_;
  std::shared_ptr<modem::audio::AudioHost> audio_;
  std::chrono::milliseconds join_limit_;
  sending::TransmissionSlot sending_;
  std::shared_ptr<listen_input::ListeningSlot<Listening>> listening_ =
      std::make_shared<listen_input::ListeningSlot<Listening>>();
};

}  // namespace cw
