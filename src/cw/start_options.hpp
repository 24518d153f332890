#pragma once
// What the page asks of CW listening.

#include <expected>
#include <string>

#include <nlohmann/json.hpp>

namespace cw {

struct StartOptions {
  double min_hz = 300;  // where the pitch is looked for
  double max_hz = 2500;
  std::string input_id = {};
  std::string input_name = {};
  bool via_channel = false;  // the input is the radio's audio channel, not a microphone
};

// Reads the `options` object, every key optional, others ignored; fails with a field's type fault.
std::expected<StartOptions, std::string> read_start_options(const nlohmann::json& options);

// The pitch range the decoder gets: the low end within 300..2400 Hz, the high end at least
// 100 Hz above it and at most 2500 Hz.
std::pair<double, double> pitch_range(double min_hz, double max_hz);

}  // namespace cw
