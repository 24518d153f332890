#pragma once
// What the page asks of SSTV listening.

#include <expected>
#include <string>

#include <nlohmann/json.hpp>

namespace sstv {

struct StartOptions {
  std::string modes_json = {};   // the page's mode tables; required
  std::string locked_mode = {};  // empty, or a name no mode has: no lock
  bool record = false;      // keep the audio around each picture
  std::string input_id = {};
  std::string input_name = {};
  bool via_channel = false;  // the input is the radio's audio channel, not a microphone
};

// Reads the `options` object; other keys are ignored. Fails with "missing field `modesJson`" or
// the type fault of a field.
std::expected<StartOptions, std::string> read_start_options(const nlohmann::json& options);

}  // namespace sstv
