#pragma once
// Strict reading of the host's JSON records: a key given twice is refused, a missing required
// key is "missing field `{}`", and types are checked exactly (an unsigned field takes only a
// non-negative integer that fits).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace common::record_json {

// One JSON value from `text`, nested no deeper than bounded_json::kMaxDepth. Fails with the
// parser's message, bounded_json::too_deep(), or "duplicate field `{}`".
std::expected<nlohmann::json, std::string> parse(std::string_view text);

// Fails with "invalid type: {}, expected {}" unless `value` is an object.
std::expected<void, std::string> expect_object(const nlohmann::json& value, std::string_view what);

// "invalid type: {describe(value)}, expected {expected} for field `{key}`": how every typed
// reading below refuses a field, for kinds they do not cover.
std::string type_error(const nlohmann::json& value, std::string_view expected, std::string_view key);

// Supported T: std::string, std::uint64_t, std::uint32_t, bool, double (any JSON number).
template <typename T>
std::expected<T, std::string> as(const nlohmann::json& value, std::string_view key);
template <>
std::expected<std::string, std::string> as<std::string>(const nlohmann::json& value, std::string_view key);
template <>
std::expected<std::uint64_t, std::string> as<std::uint64_t>(const nlohmann::json& value, std::string_view key);
template <>
std::expected<std::uint32_t, std::string> as<std::uint32_t>(const nlohmann::json& value, std::string_view key);
template <>
std::expected<bool, std::string> as<bool>(const nlohmann::json& value, std::string_view key);
template <>
std::expected<double, std::string> as<double>(const nlohmann::json& value, std::string_view key);

// A key that must be present.
template <typename T>
std::expected<T, std::string> required(const nlohmann::json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end()) return std::unexpected("missing field `" + std::string(key) + "`");
  return as<T>(*it, key);
}

// A key that may be missing, read as `fallback` then. Null is a type error.
template <typename T>
std::expected<T, std::string> defaulted(const nlohmann::json& object, std::string_view key, T fallback) {
  auto it = object.find(key);
  if (it == object.end()) return fallback;
  return as<T>(*it, key);
}

// A key that may be missing or null, both read as nothing.
template <typename T>
std::expected<std::optional<T>, std::string> optional(const nlohmann::json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<T>();
  auto value = as<T>(*it, key);
  if (!value) return std::unexpected(value.error());
  return std::optional<T>(*std::move(value));
}

// Moves a field's value into `target`, or keeps the first error: a record is read field by field
// and fails with its first fault.
template <typename T>
void take(std::expected<T, std::string> value, T& target, std::optional<std::string>& error) {
  if (error) return;
  if (value) {
    target = *std::move(value);
  } else {
    error = value.error();
  }
}

// How a JSON value is named in type errors ("string \"x\"", "integer `-1`", "map").
std::string describe(const nlohmann::json& value);

// Compact text of an ordered record; text that is not UTF-8 is written with replacement characters
// instead of failing.
std::string dump(const nlohmann::ordered_json& value);

}  // namespace common::record_json
