#pragma once
// What the round-trip and peer tests send and hear: their frames, the bursts they send them in,
// our receiver run over audio as the modem runs it, and the peers' programs run for their text.

#include <algorithm>
#include <cstdint>
#include <regex>
#include <span>
#include <string>
#include <vector>

#include "afsk_modem/receiver.hpp"
#include "afsk_modem/tnc2_parse.hpp"
#include "command.hpp"

namespace afsk_modem::test {

// A position, a status and a Mic-E report, as the peers print them.
inline const std::vector<std::string> kPeerMessages = {
    "N0CALL-1>APDW16,WIDE1-1:!4237.14N/07120.83W#first test frame",
    "K1ABC>APRS,WIDE2-2:>status with some length to it, 0123456789",
    "VE3XYZ-9>APK102:`c51l[>/]\"4(}=",
};

inline std::vector<std::vector<std::uint8_t>> frames_of(const std::vector<std::string>& messages) {
  std::vector<std::vector<std::uint8_t>> out;
  for (const auto& m : messages) out.push_back(tnc2::parse(m).value());
  return out;
}

// One burst of the frames: speed and tones, sample rate, FX.25 check bytes (0: plain AX.25).
struct Burst {
  const ModeParams* mode;
  std::uint32_t rate;
  std::uint8_t fx25;
};

// Every frame the receiver hears in `samples`, given to it in 25 ms blocks as the modem does.
inline std::vector<ReceivedFrame> receive(std::span<const float> samples, std::uint32_t rate, const ModeParams& mode,
                                          Effort effort = Effort::normal) {
  std::vector<ReceivedFrame> out;
  if (rate == 0) return out;
  Receiver rx(mode, effort, rate);
  const std::size_t block = rate / 40;
  for (std::size_t at = 0; at < samples.size(); at += block)
    for (auto& f : rx.process(samples.subspan(at, std::min(block, samples.size() - at))).frames) out.push_back(std::move(f));
  return out;
}

// What a peer's program printed, standard error included, without the colours atest gives its
// lines.
inline std::string run_peer(const std::string& command) {
  return std::regex_replace(test_support::run_command(command).text, std::regex("\x1b\\[[0-9;]*[A-Za-z]"), "");
}

}  // namespace afsk_modem::test
