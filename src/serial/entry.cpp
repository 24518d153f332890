/*
 * Builds port records and turns them into JSON for the page, writing absent fields as null so that
 * the set of keys stays fixed.
 */
#include "serial/entry.hpp"

namespace serial {
namespace {

template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
  // Presence decides: a vendor id of 0 or an empty text is kept, not made null.
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

SerialEntry bluetooth_entry(std::string port) { return {.port = std::move(port), .kind = "bluetooth"}; }

nlohmann::ordered_json to_json(const SerialEntry& e) {
  nlohmann::ordered_json j;
  j["port"] = e.port;
  j["kind"] = e.kind;
  j["vendorId"] = or_null(e.vendor_id);
  j["productId"] = or_null(e.product_id);
  j["serialNumber"] = or_null(e.serial_number);
  j["manufacturer"] = or_null(e.manufacturer);
  j["product"] = or_null(e.product);
  j["btAddress"] = or_null(e.bt_address);
  j["btName"] = or_null(e.bt_name);
  return j;
}

}  // namespace serial
