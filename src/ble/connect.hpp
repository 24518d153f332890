#pragma once
// Connecting the page's device: find it (scanning when the adapter does not know it), open it,
// and, when that fails, try the one device heard under the page's name for it at another,
// random address. An address that worked that way is remembered for the next connect.

#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "runtime/runtime.hpp"

namespace ble {

class BleManager;

// The device's characteristic list. Connects run one at a time.
runtime::Task<std::expected<nlohmann::ordered_json, std::string>> connect(BleManager& manager, std::string id,
                                                                          std::optional<std::string> name);

}  // namespace ble
