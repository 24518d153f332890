#pragma once
// The page's options for starting a modem, and the answer that describes the started modem.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "modem/audio/audio_link.hpp"
#include "modem/serial_ptt.hpp"

namespace modem {

struct PttRequest {
  std::optional<std::string> port;
  std::optional<std::uint16_t> vendor_id;
  std::optional<std::uint16_t> product_id;
  PttLine line = PttLine::Rts;
};

struct Cm108Request {
  std::string path;
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;
  std::string name;
  std::uint8_t pin = 0;  // 1..4; any other keys GPIO3
};

struct StartOptions {
  std::string input_id;
  std::string input_name;
  std::string output_id;
  std::string output_name;
  bool maximum_effort = false;
  std::string modem_mode;  // exactly "hf300" selects 300 baud
  std::uint8_t fx25_check_bytes = 0;
  std::optional<PttRequest> ptt;
  std::optional<Cm108Request> cm108;
  std::optional<double> tx_amplitude;
};

// Reads the page's `options` object; keys may come in any order and unknown keys are ignored.
// Fails with the reader's description of the first fault ("invalid type: null, expected a
// string", "unknown variant `RTS`, expected `rts` or `dtr`", "missing field `line`", ...).
std::expected<StartOptions, std::string> read_start_options(const nlohmann::json& options);

struct Started {
  std::uint32_t id = 0;
  audio::Opened opened;
  std::size_t front_ends = 0;
  std::size_t decoders = 0;
  std::string modem_mode;
  std::uint8_t fx25_check_bytes = 0;
  std::optional<std::string> ptt;  // how the transmitter is keyed; none for VOX
  std::string ptt_kind;            // "serial", "cm108" or "vox"
};

// The answer of `modem_start`, its keys in order.
nlohmann::ordered_json to_json(const Started& started);

}  // namespace modem
