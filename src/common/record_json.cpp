/*
 * Turns JSON text into a value and then into typed fields, with a refusal returned as text.
 * expect_object belongs between the two steps: a key looked up in a value that is no object is not
 * found, so it would be reported as missing. The specialisations of as do the type check for the
 * header's field readers, and their type refusals share type_error, which names the offending
 * value through describe.
 */
#include "common/record_json.hpp"

#include <limits>

#include <fmt/format.h>

#include "bounded_json/bounded_json.hpp"

namespace common::record_json {

using nlohmann::json;

std::expected<json, std::string> parse(std::string_view text) {
  auto value = bounded_json::parse(text, {.unique_keys = true});
  if (!value) return std::unexpected(bounded_json::cause(value.error()));
  return std::move(*value);
}

// A 1 read as bool for the key "on" gives: invalid type: integer `1`, expected a boolean for field
// `on`.
std::string type_error(const json& value, std::string_view expected, std::string_view key) {
  return fmt::format("invalid type: {}, expected {} for field `{}`", describe(value), expected, key);
}

std::expected<void, std::string> expect_object(const json& value, std::string_view what) {
  if (!value.is_object()) return std::unexpected(fmt::format("invalid type: {}, expected {}", describe(value), what));
  return {};
}

std::string describe(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    // Signed and unsigned integers are each read in their own type, so -1 is not shown as a huge
    // number.
    case json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    case json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case json::value_t::number_float:
      return fmt::format("floating point `{}`", value.get<double>());
    case json::value_t::string:
      // dump adds the quotes and escapes what is inside; the replace handler keeps bytes that are
      // not UTF-8 from throwing while an error is being worded.
      return fmt::format("string {}", value.dump(-1, ' ', false, json::error_handler_t::replace));
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "a value";
  }
}

template <>
std::expected<std::string, std::string> as<std::string>(const json& value, std::string_view key) {
  if (!value.is_string()) return std::unexpected(type_error(value, "a string", key));
  return value.get<std::string>();
}

template <>
std::expected<std::uint64_t, std::string> as<std::uint64_t>(const json& value, std::string_view key) {
  // The stored kind decides, not the value: 5.0 is a floating point number and is refused.
  if (!value.is_number_unsigned()) return std::unexpected(type_error(value, "u64", key));
  return value.get<std::uint64_t>();
}

template <>
std::expected<std::uint32_t, std::string> as<std::uint32_t>(const json& value, std::string_view key) {
  if (!value.is_number_unsigned()) return std::unexpected(type_error(value, "u32", key));
  auto wide = value.get<std::uint64_t>();
  // Tested at full width, because the cast would wrap 4294967296 to 0. The kind is right here, so
  // the text says "invalid value".
  if (wide > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(fmt::format("invalid value: integer `{}`, expected u32 for field `{}`", wide, key));
  }
  return static_cast<std::uint32_t>(wide);
}

template <>
std::expected<bool, std::string> as<bool>(const json& value, std::string_view key) {
  if (!value.is_boolean()) return std::unexpected(type_error(value, "a boolean", key));
  return value.get<bool>();
}

template <>
std::expected<double, std::string> as<double>(const json& value, std::string_view key) {
  // Integers pass too, and one beyond 2^53 may be rounded.
  if (!value.is_number()) return std::unexpected(type_error(value, "f64", key));
  return value.get<double>();
}

std::string dump(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace common::record_json
