/*
 * Reads the page's JSON options into a plain struct and turns a started modem into the JSON
 * answer. The readers share one error slot, and the basic ones return at once when it is filled,
 * so the keys can be read in a row and the slot tested once at the end. Faults inside the nested
 * ptt and cm108 objects land in the same slot. The order of reading, not the order of keys in the
 * object, therefore decides which of several faults is reported.
 */
#include "modem/start_options.hpp"

#include <limits>

#include <fmt/format.h>

#include "common/record_json.hpp"

namespace modem {
namespace {

using common::record_json::describe;
using nlohmann::json;
using Error = std::optional<std::string>;

std::string wrong_type(const json& value, std::string_view expected, std::string_view key) {
  return fmt::format("invalid type: {}, expected {} for field `{}`", describe(value), expected, key);
}

// Each reader leaves `target` alone when the key is absent and keeps only the first fault.
void text(const json& object, std::string_view key, std::string& target, Error& error) {
  if (error || !object.contains(key)) return;
  common::record_json::take(common::record_json::as<std::string>(object.at(key), key), target, error);
}

void flag(const json& object, std::string_view key, bool& target, Error& error) {
  if (error || !object.contains(key)) return;
  common::record_json::take(common::record_json::as<bool>(object.at(key), key), target, error);
}

// An unsigned integer that fits is stored, another integer is an invalid value, and anything else
// is an invalid type. For an 8-bit target 255 is stored, 256 and -1 are invalid values, and 1.0 is
// an invalid type because JSON parses it as a float. The range test comes before the cast, which
// would otherwise wrap 256 to 0.
template <class U>
void unsigned_number(const json& value, std::string_view key, std::string_view kind, U& target, Error& error) {
  if (error) return;
  if (value.is_number_unsigned() && value.get<std::uint64_t>() <= std::numeric_limits<U>::max()) {
    target = static_cast<U>(value.get<std::uint64_t>());
  } else if (value.is_number_integer()) {
    error = fmt::format("invalid value: {}, expected {} for field `{}`", describe(value), kind, key);
  } else {
    error = wrong_type(value, kind, key);
  }
}

// Null is not the same as absent here: it goes on to unsigned_number and is reported as a wrong
// type.
template <class U>
void unsigned_key(const json& object, std::string_view key, std::string_view kind, U& target, Error& error) {
  if (!error && object.contains(key)) unsigned_number(object.at(key), key, kind, target, error);
}

// A key that may be missing or null.
template <class U>
void optional_unsigned(const json& object, std::string_view key, std::string_view kind, std::optional<U>& target,
                       Error& error) {
  if (error || !object.contains(key) || object.at(key).is_null()) return;
  // Read into a local first, so that on a fault the target stays empty instead of holding a zero.
  U value{};
  unsigned_number(object.at(key), key, kind, value, error);
  if (!error) target = value;
}

// Expects an empty error slot. After a fault the partly filled request is still returned, and
// read_start_options discards it.
PttRequest read_ptt(const json& value, Error& error) {
  PttRequest ptt;
  if (!value.is_object()) {
    error = wrong_type(value, "struct PttRequest", "ptt");
    return ptt;
  }
  if (value.contains("port") && !value.at("port").is_null()) {
    std::string port;
    text(value, "port", port, error);
    ptt.port = std::move(port);
  }
  optional_unsigned(value, "vendorId", "u16", ptt.vendor_id, error);
  optional_unsigned(value, "productId", "u16", ptt.product_id, error);
  // The tests on "line" assign the error without looking at it, so going on from here would
  // replace an earlier fault.
  if (error) return ptt;
  if (!value.contains("line")) {
    error = "missing field `line`";
  } else if (const json& line = value.at("line"); !line.is_string()) {
    error = wrong_type(line, "`rts` or `dtr`", "line");
  } else if (line == "rts" || line == "dtr") {
    // The match is exact, so "RTS" in capitals falls through to the unknown variant.
    ptt.line = line == "rts" ? PttLine::Rts : PttLine::Dtr;
  } else {
    error = fmt::format("unknown variant `{}`, expected `rts` or `dtr`", line.get<std::string>());
  }
  return ptt;
}

// No key is required: a missing one keeps the default of 0 or empty text. The pin is checked only
// to fit 8 bits, so 200 passes.
Cm108Request read_cm108(const json& value, Error& error) {
  Cm108Request cm108;
  if (!value.is_object()) {
    error = wrong_type(value, "struct Cm108Request", "cm108");
    return cm108;
  }
  text(value, "path", cm108.path, error);
  unsigned_key(value, "vendorId", "u16", cm108.vendor_id, error);
  unsigned_key(value, "productId", "u16", cm108.product_id, error);
  text(value, "name", cm108.name, error);
  unsigned_key(value, "pin", "u8", cm108.pin, error);
  return cm108;
}

}  // namespace

std::expected<StartOptions, std::string> read_start_options(const json& options) {
  if (!options.is_object())
    return std::unexpected(fmt::format("invalid type: {}, expected struct StartOptions", describe(options)));
  StartOptions o;
  Error error;
  text(options, "inputId", o.input_id, error);
  text(options, "inputName", o.input_name, error);
  text(options, "outputId", o.output_id, error);
  text(options, "outputName", o.output_name, error);
  flag(options, "maximumEffort", o.maximum_effort, error);
  text(options, "modemMode", o.modem_mode, error);
  unsigned_key(options, "fx25CheckBytes", "u8", o.fx25_check_bytes, error);
  // The test of the error is needed here because read_ptt writes the slot without checking it when
  // the value is not an object. Null counts as absent, for cm108 and txAmplitude as well.
  if (!error && options.contains("ptt") && !options.at("ptt").is_null()) o.ptt = read_ptt(options.at("ptt"), error);
  if (!error && options.contains("cm108") && !options.at("cm108").is_null())
    o.cm108 = read_cm108(options.at("cm108"), error);
  if (!error && options.contains("txAmplitude") && !options.at("txAmplitude").is_null()) {
    // Integers are taken as well as fractions, and no range is applied here; start passes the
    // value through transmit_amplitude.
    const json& amplitude = options.at("txAmplitude");
    if (amplitude.is_number())
      o.tx_amplitude = amplitude.get<double>();
    else
      error = wrong_type(amplitude, "f64", "txAmplitude");
  }
  if (error) return std::unexpected(*error);
  return o;
}

// Each inner pair begins with a string, which makes the library build an object from the list and
// not an array.
nlohmann::ordered_json to_json(const Started& s) {
  return {
      {"id", s.id},
      {"inputName", s.opened.input_name},
      {"inputRate", s.opened.input_rate},
      {"inputChannels", s.opened.input_channels},
      {"inputBuffer", s.opened.input_buffer},
      {"outputName", s.opened.output_name},
      {"outputRate", s.opened.output_rate},
      {"outputChannels", s.opened.output_channels},
      {"outputBuffer", s.opened.output_buffer},
      {"frontEnds", s.front_ends},
      {"decoders", s.decoders},
      {"modemMode", s.modem_mode},
      {"fx25CheckBytes", s.fx25_check_bytes},
      {"ptt", s.ptt ? nlohmann::ordered_json(*s.ptt) : nlohmann::ordered_json(nullptr)},
      {"pttKind", s.ptt_kind},
  };
}

}  // namespace modem
