#pragma once
// The page's options for sending a picture or exporting its sound.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "sending/options.hpp"

namespace sstv {

struct SendOptions {
  std::string picture;     // an "sstv" address
  std::string modes_json;  // the page's mode table
  std::string mode;
  std::string cw_id;
  double cw_wpm = 20;
  double cw_pitch_hz = 800;
  bool cw_hold = false;
  double cw_hold_level = 0;
  sending::RouteChoice route;
};

// Unknown keys are ignored; the first fault is "missing field `{}`" or the reader's type text.
std::expected<SendOptions, std::string> read_send_options(const nlohmann::json& options);

}  // namespace sstv
