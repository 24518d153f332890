/*
 * Puts services and their characteristics into UUID order, then lists them as JSON or searches
 * them. Both uses go through the same sorted view, so the characteristic found is also the first
 * one listed with that UUID.
 */
#include "ble/characteristics.hpp"

#include <algorithm>

#include "ble/uuid.hpp"

namespace ble {

namespace {

// UUIDs order as their 16 bytes, most significant first, which is the order of their
// canonical texts.
std::string canonical(const std::string& uuid) { return normalize_uuid(uuid).value_or(uuid); }

// The pointers lead into the caller's vector, which has to stay alive and unchanged while the view
// is in use.
struct Sorted {
  std::string uuid;
  const bluez::Service* service;
  std::vector<std::pair<std::string, const bluez::Characteristic*>> characteristics;
};

std::vector<Sorted> sorted(const std::vector<bluez::Service>& services) {
  std::vector<Sorted> result;
  for (const auto& service : services) {
    // A UUID that normalize_uuid rejects keeps its raw text, so its service still appears in the
    // list.
    Sorted entry{canonical(service.uuid), &service, {}};
    for (const auto& characteristic : service.characteristics) {
      entry.characteristics.emplace_back(canonical(characteristic.uuid), &characteristic);
    }
    // Stable, so characteristics that share a UUID stay in the order they came in.
    std::stable_sort(entry.characteristics.begin(), entry.characteristics.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    result.push_back(std::move(entry));
  }
  std::stable_sort(result.begin(), result.end(), [](const Sorted& a, const Sorted& b) { return a.uuid < b.uuid; });
  return result;
}

}  // namespace

nlohmann::ordered_json describe_characteristics(const std::vector<bluez::Service>& services) {
  auto list = nlohmann::ordered_json::array();
  for (const auto& service : sorted(services)) {
    for (const auto& [uuid, characteristic] : service.characteristics) {
      std::uint8_t bits = characteristic->properties;
      list.push_back(nlohmann::ordered_json{
          {"service", service.uuid},
          {"uuid", uuid},
          {"read", (bits & bluez::kRead) != 0},
          {"write", (bits & bluez::kWrite) != 0},
          {"writeWithoutResponse", (bits & bluez::kWriteWithoutResponse) != 0},
          {"notify", (bits & bluez::kNotify) != 0},
          {"indicate", (bits & bluez::kIndicate) != 0},
      });
    }
  }
  return list;
}

std::optional<bluez::Characteristic> find_characteristic(const std::vector<bluez::Service>& services,
                                                         const std::string& uuid) {
  for (const auto& service : sorted(services)) {
    for (const auto& [text, characteristic] : service.characteristics) {
      // An exact comparison of texts, so `uuid` must already have been through normalize_uuid. The
      // result is a copy and does not depend on `services`.
      if (text == uuid) return *characteristic;
    }
  }
  return std::nullopt;
}

}  // namespace ble
