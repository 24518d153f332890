#pragma once
// Sending a picture: the sound made block by block while it plays, counting the lines that
// have gone out, over a modem's transmitter or a sound output, with progress reports, a speaker
// copy when the page wants one, and one finished event at the end.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "common/emitter.hpp"
#include "listen_input/listen_input.hpp"
#include "modem/audio/audio_host.hpp"
#include "sending/route.hpp"
#include "sstv/manager.hpp"
#include "sstv/send_request.hpp"
#include "sstv/speaker_settings.hpp"
#include "sstv_modem/encoder.hpp"

namespace sstv {

// The encoder, publishing after each read how many of the picture's lines have gone out.
class Counted final : public sstv_modem::AudioSource {
 public:
  Counted(sstv_modem::SstvEncoder encoder, std::int64_t height, std::int64_t lines_per_scan,
          std::shared_ptr<std::atomic<std::uint64_t>> lines)
      : encoder_(std::move(encoder)), height_(height), lines_per_scan_(lines_per_scan), lines_(std::move(lines)) {}

  std::optional<std::size_t> read(std::span<float> buffer) override;

 private:
  sstv_modem::SstvEncoder encoder_;
  std::int64_t height_;
  std::int64_t lines_per_scan_;
  std::shared_ptr<std::atomic<std::uint64_t>> lines_;
};

// The whole sound of the request at `rate`, its picture counted into `lines`; fails with the
// encoder's text.
std::expected<std::unique_ptr<sstv_modem::SoundSequence>, std::string> made(
    const Request& request, std::shared_ptr<std::atomic<std::uint64_t>> lines, double rate);

// What one sending owns; moved into its thread.
struct Sending {
  Request request;
  sending::Route route;
  listen_input::Transmitting guard;  // released last: the input stays muted until the end
  common::Emitter emit;
  std::optional<SpeakerSettings> speaker;  // set when the page wants sent audio on the speaker
  std::shared_ptr<modem::audio::AudioHost> audio;
};

// The body of the "sstv-send" thread.
void send(Sending sending, const std::atomic<bool>& stop);

// The steps of `sstv_send` up to its thread's start, on the blocking pool: answers the route
// text. Every failure before the thread starts leaves nothing behind.
std::expected<std::string, std::string> start_sending(SstvManager& sstv, const sending::TncLookup& tnc_of,
                                                      const SendOptions& options, common::Emitter emit);

}  // namespace sstv
