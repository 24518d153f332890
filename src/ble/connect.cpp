#include "ble/connect.hpp"

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>

#include "ble/characteristics.hpp"
#include "ble/manager.hpp"

namespace ble {

namespace {

using Text = std::expected<nlohmann::ordered_json, std::string>;

void note(const std::string& line) { std::fputs(fmt::format("ble: {}\n", line).c_str(), stderr); }

// Only to be called after the connect's own use of discovery has ended.
runtime::Task<void> resync_noting_failure(BleManager& manager, const bluez::Adapter& adapter) {
  auto synced = co_await manager.sync_scan(adapter);
  if (!synced) note(synced.error());
}

// The first device the adapter knows at the address; a failed listing counts as none.
runtime::Task<std::optional<bluez::Peripheral>> find_peripheral(const bluez::Adapter& adapter, const Address& address) {
  auto peripherals = co_await adapter.peripherals();
  if (!peripherals) co_return std::nullopt;
  for (auto& peripheral : *peripherals) {
    if (peripheral.properties.address == address) co_return std::move(peripheral);
  }
  co_return std::nullopt;
}

// Runs discovery until the device turns up or the search time is over.
runtime::Task<std::expected<std::optional<bluez::Peripheral>, std::string>> scan_for(BleManager& manager,
                                                                                     const bluez::Adapter& adapter,
                                                                                     const Address& target) {
  const Timing& timing = manager.timing();
  // The search's time counts from when discovery is asked for, not from when the adapter
  // answers that it started.
  const auto deadline = timing.now() + timing.search;
  manager.add_scan_user();
  auto started = co_await manager.sync_scan(adapter);
  if (!started) {
    manager.drop_scan_user();
    co_await resync_noting_failure(manager, adapter);
    co_return std::unexpected(started.error());
  }
  std::optional<bluez::Peripheral> found;
  while (timing.now() < deadline) {
    found = co_await find_peripheral(adapter, target);
    if (found) break;
    co_await runtime::sleep(timing.look_every);
  }
  manager.drop_scan_user();
  co_await resync_noting_failure(manager, adapter);
  co_return found;
}

bool names(const std::vector<HeardDevice>& heard, const std::string& name) {
  return std::any_of(heard.begin(), heard.end(), [&](const HeardDevice& device) {
    return std::find(device.names.begin(), device.names.end(), name) != device.names.end();
  });
}

bool any_of_known(const std::vector<HeardDevice>& heard, const std::vector<Address>& known) {
  return std::any_of(heard.begin(), heard.end(), [&](const HeardDevice& device) {
    return std::find(known.begin(), known.end(), device.address) != known.end();
  });
}

// A found device that did not open may still be advertising under another address: listen a
// little for the name (or for the device itself) before choosing.
runtime::Task<void> listen_for_others(BleManager& manager, const bluez::Adapter& adapter,
                                      const std::vector<Address>& known, const std::string& name,
                                      Clock::time_point start) {
  const Timing& timing = manager.timing();
  manager.add_scan_user();
  if (!co_await manager.sync_scan(adapter)) {
    manager.drop_scan_user();
    co_return;
  }
  auto deadline = timing.now() + timing.fallback_window;
  std::optional<Clock::time_point> name_seen;
  for (;;) {
    auto now = timing.now();
    auto heard = manager.heard_since(start);
    if (any_of_known(heard, known)) break;
    if (!name_seen && names(heard, name)) name_seen = now;
    if (name_seen && now - *name_seen >= timing.name_settle) break;
    if (now >= deadline) break;
    co_await runtime::sleep(timing.look_every);
  }
  manager.drop_scan_user();
}

// The device to dial instead, when one of the page's name was heard at another address.
runtime::Task<std::optional<bluez::Peripheral>> find_other(BleManager& manager, const bluez::Adapter& adapter,
                                                           const std::vector<Address>& known, const Address& dialled,
                                                           const std::string& name, Clock::time_point start,
                                                           bool not_found) {
  if (!not_found) {
    co_await listen_for_others(manager, adapter, known, name, start);
    co_await resync_noting_failure(manager, adapter);
  }
  auto other = other_address(manager.heard_since(start), known, dialled, name);
  if (!other) co_return std::nullopt;
  co_return co_await find_peripheral(adapter, *other);
}

Text registered(BleManager& manager, const std::string& key, const bluez::Peripheral& peripheral, Opened opened) {
  auto forwarder = forward_notifications(std::move(opened.notifications), key, manager.emit());
  manager.add_link(key, std::make_shared<Link>(peripheral.device, peripheral.properties.address,
                                               std::move(opened.services), std::move(forwarder)));
  return std::move(opened.characteristics);
}

// The device heard under the page's name at another address, opened in place of the one that
// could not be reached; the address that worked is remembered for the next connect. `known`
// holds the requested address, then the dialled one.
runtime::Task<Text> fall_back(BleManager& manager, const bluez::Adapter& adapter, const std::string& key,
                              const std::vector<Address>& known, const std::string& name, Clock::time_point start,
                              bool not_found, std::string first_error) {
  auto other = co_await find_other(manager, adapter, known, known.back(), name, start, not_found);
  if (!other) co_return std::unexpected(std::move(first_error));
  const Address reached = other->properties.address;
  note(fmt::format("{}: \"{}\" is at {} now, dialling that", key, name, serial::format_mac(reached)));
  auto opened = co_await open(other->device, key, manager.timing());
  if (!opened) co_return std::unexpected(std::move(opened.error()));
  if (reached == known.front()) {
    manager.drop_alias(key);
  } else {
    manager.set_alias(key, reached);
  }
  co_return registered(manager, key, *other, std::move(*opened));
}

// Finds and opens the device at the address dialled for the page's id (its alias, else the id).
runtime::Task<Text> dial(BleManager& manager, const bluez::Adapter& adapter, const std::string& key,
                         const Address& requested, const std::string& name) {
  const auto start = manager.timing().now();
  const Address dialled = manager.alias_of(key).value_or(requested);
  std::vector<Address> known;
  known.push_back(requested);
  known.push_back(dialled);

  auto found = co_await find_peripheral(adapter, dialled);
  if (!found) {
    auto searched = co_await scan_for(manager, adapter, dialled);
    if (!searched) co_return std::unexpected(std::move(searched.error()));
    found = std::move(*searched);
  }
  if (!found) {
    auto missing = fmt::format("Bluetooth device {} was not found nearby", key);
    if (name.empty()) co_return std::unexpected(std::move(missing));
    co_return co_await fall_back(manager, adapter, key, known, name, start, true, std::move(missing));
  }
  auto opened = co_await open(found->device, key, manager.timing());
  if (opened) co_return registered(manager, key, *found, std::move(*opened));
  // A public address does not change, so a device of the same name elsewhere is another one.
  bool public_address = found->properties.address_type == bluez::AddressType::Public;
  if (public_address || name.empty()) co_return std::unexpected(std::move(opened.error()));
  co_return co_await fall_back(manager, adapter, key, known, name, start, false, std::move(opened.error()));
}

}  // namespace

runtime::Task<Text> connect(BleManager& manager, std::string id, std::optional<std::string> name) {
  auto requested = parse_device_id(id);
  if (!requested) co_return std::unexpected(requested.error());
  const std::string key = serial::format_mac(*requested);
  auto one_at_a_time = co_await manager.connect_lock().lock();

  if (auto link = manager.find_link(key)) {
    auto connected = co_await link->peripheral().connected();
    if (connected && *connected) co_return describe_characteristics(link->services());
    co_await manager.lost(key);
  }

  auto adapter = co_await manager.adapter();
  if (!adapter) co_return std::unexpected(adapter.error().text);
  if (!*adapter) co_return std::unexpected(std::string("this computer has no Bluetooth adapter"));
  co_return co_await dial(manager, **adapter, key, *requested, name.value_or(""));
}

}  // namespace ble
