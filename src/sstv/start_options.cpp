/*
 * Builds StartOptions from the page's JSON object, or answers with an error text. Only `modesJson`
 * has to be present; the other fields fall back to an empty text or false.
 */
#include "sstv/start_options.hpp"

#include "common/record_json.hpp"

namespace sstv {

std::expected<StartOptions, std::string> read_start_options(const nlohmann::json& options) {
  namespace record = common::record_json;
  if (auto object = record::expect_object(options, "struct StartOptions"); !object) return std::unexpected(object.error());
  StartOptions o;
  std::optional<std::string> error;
  record::take(record::required<std::string>(options, "modesJson"), o.modes_json, error);
  record::take(record::defaulted<std::string>(options, "lockedMode", ""), o.locked_mode, error);
  record::take(record::defaulted<bool>(options, "record", false), o.record, error);
  record::take(record::defaulted<std::string>(options, "inputId", ""), o.input_id, error);
  record::take(record::defaulted<std::string>(options, "inputName", ""), o.input_name, error);
  record::take(record::defaulted<bool>(options, "viaChannel", false), o.via_channel, error);
  // The fields above share one `error`, checked here once, so a fault in one of them discards
  // everything read.
  if (error) return std::unexpected(*error);
  return o;
}

}  // namespace sstv
