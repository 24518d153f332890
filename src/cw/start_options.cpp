/*
 * Reads the listening options from the page's JSON and, as a separate step, fits a pitch range to
 * the decoder's limits. Reading checks types only, so limits that are out of range or reversed
 * pass through it and are put right by pitch_range.
 */
#include "cw/start_options.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "common/record_json.hpp"

namespace cw {
namespace {

// A number field that may be missing.
std::expected<double, std::string> number(const nlohmann::json& object, std::string_view key, double fallback) {
  auto it = object.find(key);
  // Only an absent key gets the fallback; a key present with null is a type fault.
  if (it == object.end()) return fallback;
  if (!it->is_number()) {
    return std::unexpected(
        fmt::format("invalid type: {}, expected f64 for field `{}`", common::record_json::describe(*it), key));
  }
  return it->get<double>();
}

}  // namespace

std::expected<StartOptions, std::string> read_start_options(const nlohmann::json& options) {
  namespace record = common::record_json;
  if (auto object = record::expect_object(options, "struct StartOptions"); !object) return std::unexpected(object.error());
  StartOptions o;
  std::optional<std::string> error;
  record::take(number(options, "minHz", 300), o.min_hz, error);
  record::take(number(options, "maxHz", 2500), o.max_hz, error);
  record::take(record::defaulted<std::string>(options, "inputId", ""), o.input_id, error);
  record::take(record::defaulted<std::string>(options, "inputName", ""), o.input_name, error);
  record::take(record::defaulted<bool>(options, "viaChannel", false), o.via_channel, error);
  if (error) return std::unexpected(*error);
  return o;
}

std::pair<double, double> pitch_range(double min_hz, double max_hz) {
  const double lo = std::clamp(min_hz, 300.0, 2400.0);
  // Built on the clamped low end, so a reversed pair still gives a range: 1000 and 500 become 1000
  // and 1100. As `lo` is at most 2400, `lo + 100` stays within 2500, which std::clamp requires of
  // its bounds.
  return {lo, std::clamp(max_hz, lo + 100, 2500.0)};
}

}  // namespace cw
