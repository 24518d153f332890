/*
 * Declares the functions that answer the page's Bluetooth LE requests, each as a task yielding
 * either JSON or an error text. Strings are passed by value, so a task can keep them across
 * suspension, while the manager is only referenced and must outlive the task.
 */
#pragma once
// Bodies of the page's Bluetooth LE commands.

#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "ble/manager.hpp"
#include "runtime/runtime.hpp"

namespace ble {

using Answer = runtime::Task<std::expected<nlohmann::ordered_json, std::string>>;

// {available, poweredOn}
Answer ble_state(BleManager& manager);
Answer ble_scan_start(BleManager& manager);
Answer ble_scan_stop(BleManager& manager);
Answer ble_connect(BleManager& manager, std::string id, std::optional<std::string> name);
// {address, mtu}
Answer ble_link(BleManager& manager, std::string id);
Answer ble_subscribe(BleManager& manager, std::string id, std::string characteristic);
Answer ble_write(BleManager& manager, std::string id, std::string characteristic, std::string data, bool with_response);
Answer ble_disconnect(BleManager& manager, std::string id);

}  // namespace ble
