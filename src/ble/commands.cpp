/*
 * Carries out the page's Bluetooth commands: a command gets its adapter or link from the manager,
 * awaits BlueZ, and answers with JSON or an error text; null means done with nothing to report.
 * Strings are taken by value because they must survive in the coroutine's frame while it is
 * suspended. The manager is a reference and has to outlive the command.
 */
#include "ble/commands.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "ble/characteristics.hpp"
#include "ble/connect.hpp"
#include "ble/uuid.hpp"
#include "common/base64.hpp"

namespace ble {

namespace {

using Json = nlohmann::ordered_json;

// ATT's default MTU, for a device that has no characteristic to ask about.
constexpr std::uint16_t kDefaultMtu = 23;

// The link and the characteristic the page names, or the text of the first fault.
struct Target {
  std::shared_ptr<Link> link;
  bluez::Characteristic characteristic;
  std::string uuid;
};

std::expected<Target, std::string> target(BleManager& manager, const std::string& id,
                                          const std::string& characteristic) {
  auto link = manager.link(id);
  if (!link) return std::unexpected(link.error());
  auto uuid = normalize_uuid(characteristic);
  if (!uuid) return std::unexpected(uuid.error());
  auto found = find_characteristic((*link)->services(), *uuid);
  if (!found) return std::unexpected(fmt::format("{} has no characteristic {}", id, *uuid));
  // The shared link and the copied characteristic stay valid across the caller's awaits, even if
  // the manager gives up the link meanwhile.
  return Target{*link, *found, *uuid};
}

}  // namespace

Answer ble_state(BleManager& manager) {
  auto adapter = co_await manager.adapter();
  // Without BlueZ the computer offers no Bluetooth to the host, as without an adapter.
  if (!adapter && !adapter.error().no_bluez) co_return std::unexpected(adapter.error().text);
  // An error that gets this far is no_bluez. Testing it first keeps *adapter from being read when
  // there is no value.
  if (!adapter || !*adapter) co_return Json{{"available", false}, {"poweredOn", false}};
  auto power = co_await (*adapter)->power();
  if (!power)
    co_return std::unexpected(fmt::format("failed to read the Bluetooth adapter's state: {}", power.error().text));
  co_return Json{{"available", true}, {"poweredOn", *power == bluez::Power::On}};
}

Answer ble_scan_start(BleManager& manager) {
  auto adapter = co_await manager.adapter();
  if (!adapter) co_return std::unexpected(adapter.error().text);
  if (!*adapter) co_return std::unexpected(std::string("this computer has no Bluetooth adapter"));
  manager.want_scan();
  auto synced = co_await manager.sync_scan(**adapter);
  if (!synced) {
    // Takes back the want_scan above, so a start that failed does not leave its request behind.
    manager.unwant_scan();
    co_return std::unexpected(synced.error());
  }
  co_return Json(nullptr);
}

Answer ble_scan_stop(BleManager& manager) {
  // Comes before the first await and before the adapter check, so the request is withdrawn even
  // when no adapter is open.
  manager.unwant_scan();
  auto adapter = co_await manager.opened_adapter();
  if (!adapter) co_return Json(nullptr);
  auto synced = co_await manager.sync_scan(*adapter);
  if (!synced) co_return std::unexpected(synced.error());
  co_return Json(nullptr);
}

Answer ble_connect(BleManager& manager, std::string id, std::optional<std::string> name) {
  co_return co_await connect(manager, std::move(id), std::move(name));
}

Answer ble_link(BleManager& manager, std::string id) {
  auto link = manager.link(id);
  if (!link) co_return std::unexpected(link.error());
  std::uint16_t mtu = kDefaultMtu;
  // One characteristic is asked, the first of the first service that has one. If the first service
  // is empty and the second one's characteristic reports 247, the answer is 247; if it reports
  // nothing, the answer is 23.
  for (const auto& service : (*link)->services()) {
    if (service.characteristics.empty()) continue;
    mtu = (co_await (*link)->peripheral().mtu(service.characteristics.front())).value_or(kDefaultMtu);
    break;
  }
  co_return Json{{"address", serial::format_mac((*link)->address())}, {"mtu", mtu}};
}

Answer ble_subscribe(BleManager& manager, std::string id, std::string characteristic) {
  auto found = target(manager, id, characteristic);
  if (!found) co_return std::unexpected(found.error());
  auto subscribed =
      co_await found->link->peripheral().start_notify(found->characteristic, manager.timing().operation_limit);
  if (!subscribed) {
    // A passed time limit gets its own wording, without the error's text.
    if (subscribed.error().timed_out)
      co_return std::unexpected(fmt::format("subscribing to {} on {} timed out", found->uuid, id));
    co_return std::unexpected(
        fmt::format("failed to subscribe to {} on {}: {}", found->uuid, id, subscribed.error().text));
  }
  co_return Json(nullptr);
}

Answer ble_write(BleManager& manager, std::string id, std::string characteristic, std::string data,
                 bool with_response) {
  // Decoded before the link is looked up, so malformed data is reported even for a device that is
  // not connected.
  auto bytes = common::base64_decode(data);
  if (!bytes) co_return std::unexpected(bytes.error());
  auto found = target(manager, id, characteristic);
  if (!found) co_return std::unexpected(found.error());
  // `found` stays in this frame and holds the link through the await, during which the write uses
  // what writes() returned.
  auto written = co_await found->link->peripheral().write(found->characteristic, std::move(*bytes), with_response,
                                                          manager.timing().operation_limit, found->link->writes());
  if (!written) {
    if (written.error().timed_out)
      co_return std::unexpected(fmt::format("write to {} on {} timed out", found->uuid, id));
    // The write ended through the link's Cancellation, so the page is told of the disconnection
    // and not of a cancelled call.
    if (written.error().cancelled)
      co_return std::unexpected(fmt::format("write to {} on {} failed: the device was disconnected", found->uuid, id));
    co_return std::unexpected(fmt::format("write to {} on {} failed: {}", found->uuid, id, written.error().text));
  }
  co_return Json(nullptr);
}

Answer ble_disconnect(BleManager& manager, std::string id) {
  auto address = serial::parse_mac(id);
  // Text that is no address cannot name a link, so the answer is the same as for a device already
  // disconnected.
  if (!address) co_return Json(nullptr);
  std::string key = serial::format_mac(*address);
  // Out of the table before BlueZ reports the disconnection, so no "ble-disconnected" follows.
  auto link = manager.take_link(key);
  // A second disconnect that arrives during the await below ends here, since the link has already
  // been taken.
  if (!link) co_return Json(nullptr);
  link->end();
  auto disconnected = co_await link->peripheral().disconnect();
  if (!disconnected) {
    // The link is already out of the table, so a failure is logged and the page still gets null.
    std::fputs(fmt::format("ble: {}: disconnect reported {}\n", key, disconnected.error().text).c_str(), stderr);
  }
  co_return Json(nullptr);
}

}  // namespace ble
