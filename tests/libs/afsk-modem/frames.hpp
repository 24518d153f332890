#pragma once
// Frames and bit streams for the modem tests, built independently of the library's decoders.

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "afsk_modem/fcs.hpp"
#include "afsk_modem/framing.hpp"
#include "afsk_modem/fx25.hpp"

namespace afsk_modem::test {

// One address field: "CALL-SSID", `last` marks the end of the address part.
inline void put_address(std::vector<std::uint8_t>& out, std::string_view call, bool last) {
  std::string name(call.substr(0, call.find('-')));
  int ssid = call.find('-') == std::string_view::npos ? 0 : std::stoi(std::string(call.substr(call.find('-') + 1)));
  name.resize(6, ' ');
  for (char c : name) out.push_back(static_cast<std::uint8_t>(c << 1));
  out.push_back(static_cast<std::uint8_t>(0x60 | (ssid << 1) | (last ? 1 : 0)));
}

// A UI frame (no FCS) from "SRC>DST,DIGI,...:info".
inline std::vector<std::uint8_t> ui_frame(std::string_view tnc2) {
  const auto colon = tnc2.find(':');
  std::string_view head = tnc2.substr(0, colon), info = tnc2.substr(colon + 1);
  const auto gt = head.find('>');
  std::vector<std::string_view> calls{head.substr(gt + 1), head.substr(0, gt)};
  std::string_view rest = calls[0];
  if (auto comma = rest.find(','); comma != std::string_view::npos) {
    calls[0] = rest.substr(0, comma);
    rest = rest.substr(comma + 1);
    while (true) {
      auto next = rest.find(',');
      calls.push_back(rest.substr(0, next));
      if (next == std::string_view::npos) break;
      rest = rest.substr(next + 1);
    }
  }
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    std::string_view call = calls[i];
    if (call.ends_with('*')) call.remove_suffix(1);
    put_address(out, call, i + 1 == calls.size());
  }
  out.push_back(0x03);
  out.push_back(0xF0);
  out.insert(out.end(), info.begin(), info.end());
  return out;
}

inline std::vector<std::uint8_t> with_fcs(std::vector<std::uint8_t> frame) {
  const std::uint16_t fcs = fcs::compute(frame);
  frame.push_back(static_cast<std::uint8_t>(fcs));
  frame.push_back(static_cast<std::uint8_t>(fcs >> 8));
  return frame;
}

inline void put_byte(std::vector<std::uint8_t>& bits, std::uint8_t b) {
  for (int i = 0; i < 8; ++i) bits.push_back((b >> i) & 1);
}

// Data bits of a frame (FCS included) between flags, with zero-bit insertion.
inline std::vector<std::uint8_t> hdlc_bits(const std::vector<std::uint8_t>& frame_with_fcs, int flags_before = 8,
                                           int flags_after = 2) {
  std::vector<std::uint8_t> bits;
  for (int i = 0; i < flags_before; ++i) put_byte(bits, kHdlcFlag);
  int ones = 0;
  for (std::uint8_t b : frame_with_fcs)
    for (int i = 0; i < 8; ++i) {
      const int bit = (b >> i) & 1;
      bits.push_back(static_cast<std::uint8_t>(bit));
      ones = bit ? ones + 1 : 0;
      if (ones == 5) {
        bits.push_back(0);
        ones = 0;
      }
    }
  for (int i = 0; i < flags_after; ++i) put_byte(bits, kHdlcFlag);
  return bits;
}

// NRZI: a 0 changes the line level, a 1 keeps it.
inline std::vector<int> nrzi(const std::vector<std::uint8_t>& bits, int level = 1) {
  std::vector<int> out;
  for (std::uint8_t b : bits) {
    if (b == 0) level ^= 1;
    out.push_back(level);
  }
  return out;
}

// An FX.25 transmission's data bits: preamble flags, tag, the block with the frame between
// flags in its data part (flag-filled), check bytes, a closing flag.
inline std::vector<std::uint8_t> fx25_bits(const fx25::Code& code, const std::vector<std::uint8_t>& frame_with_fcs,
                                           std::vector<std::uint8_t>* block_out = nullptr) {
  std::vector<std::uint8_t> stuffed = hdlc_bits(frame_with_fcs, 1, 1);
  std::vector<std::uint8_t> data(code.k, 0);
  for (std::size_t i = 0; i < code.k * 8; ++i) {
    const int bit = i < stuffed.size() ? stuffed[i] : (kHdlcFlag >> ((i - stuffed.size()) % 8)) & 1;
    if (bit) data[i / 8] |= static_cast<std::uint8_t>(1 << (i % 8));
  }
  std::vector<std::uint8_t> block = data;
  auto check = fx25::check_bytes(code, data);
  block.insert(block.end(), check.begin(), check.end());
  if (block_out) *block_out = block;
  std::vector<std::uint8_t> bits;
  for (int i = 0; i < 8; ++i) put_byte(bits, kHdlcFlag);
  for (int i = 0; i < 64; ++i) bits.push_back((code.value >> i) & 1);
  for (std::uint8_t b : block) put_byte(bits, b);
  put_byte(bits, kHdlcFlag);
  return bits;
}

// Phase-continuous AFSK of line levels (1 = mark), plus white noise of the given RMS.
inline std::vector<float> modulate(const std::vector<int>& levels, double rate, double baud, double mark, double space,
                                   float amplitude = 0.5f, float noise = 0.0f, unsigned seed = 1) {
  std::vector<float> out;
  double phase = 0.0, clock = 0.0;
  std::mt19937 rng(seed);
  std::normal_distribution<float> gauss(0.0f, 1.0f);
  for (int level : levels) {
    const double step = 2.0 * std::numbers::pi * (level ? mark : space) / rate;
    for (clock += rate / baud; clock >= 1.0; clock -= 1.0) {
      out.push_back(amplitude * static_cast<float>(std::sin(phase)) + (noise > 0.0f ? noise * gauss(rng) : 0.0f));
      phase = std::fmod(phase + step, 2.0 * std::numbers::pi);
    }
  }
  return out;
}

}  // namespace afsk_modem::test
