/*
 * Builds the page's view of an offer from the parsed record and the feed's raw answer; absent
 * notes or date become null, so the keys stay fixed.
 */
#include "update/manager.hpp"

namespace update {

nlohmann::ordered_json info_of(const UpdateRecord& record, bool held) {
  nlohmann::ordered_json date = nullptr;
  // The raw answer may be any JSON type.
  if (record.raw.is_object()) {
    auto it = record.raw.find("pub_date");
    if (it != record.raw.end() && it->is_string()) date = *it;
  }
  nlohmann::ordered_json info;
  info["version"] = record.version;
  info["notes"] = record.notes ? nlohmann::ordered_json(*record.notes) : nlohmann::ordered_json(nullptr);
  info["date"] = date;
  info["currentVersion"] = record.current_version;
  info["held"] = held;
  return info;
}

}  // namespace update
