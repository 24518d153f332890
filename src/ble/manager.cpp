/*
 * Holds the state shared by the commands, connects and the event loop: the open adapter, the
 * discovery flag, heard and reported devices, links and aliases. The first call to adapter() opens
 * the adapter and starts the event loop, which feeds sightings back in and calls lost() or
 * adapter_gone() when something disappears. Discovery follows one rule: callers change the page's
 * wish or the user count, then call sync_scan() to bring BlueZ in line. Coroutine locks cover
 * steps that suspend; plain mutexes cover short table accesses and are not held across a co_await.
 */
#include "ble/manager.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "ble/event_loop.hpp"

namespace ble {

// The `timing` parameter is already moved from when reported_ is built, so timing_ is read instead
// and must be declared before reported_.
BleManager::BleManager(common::EventSink emit, Timing timing)
    : emit_(std::move(emit)), timing_(std::move(timing)), reported_(timing_.report_every) {}

runtime::Task<std::expected<std::optional<bluez::Adapter>, Unopened>> BleManager::adapter() {
  // Held across the whole opening, so concurrent first callers open the adapter once.
  auto guard = co_await adapter_lock_.lock();
  if (adapter_) co_return *adapter_;
  auto client = co_await bluez::Client::open();
  if (!client) {
    co_return std::unexpected(
        Unopened{fmt::format("failed to start Bluetooth: {}", client.error().text), client.error().no_bluez});
  }
  auto adapters = co_await bluez::Adapter::list(*client);
  if (!adapters) {
    co_return std::unexpected(Unopened{fmt::format("failed to list Bluetooth adapters: {}", adapters.error().text),
                                       adapters.error().no_bluez});
  }
  // No adapter is an empty answer rather than an error. Neither this nor a failure is remembered,
  // so the next call looks again.
  if (adapters->empty()) co_return std::nullopt;
  bluez::Adapter adapter = adapters->front();
  // shared_from_this() requires the manager to be owned by a shared_ptr, and the loop's copy keeps
  // it alive while the loop runs. If the stream ends at once, adapter_gone() still waits for
  // adapter_lock_, so it clears adapter_ only after the assignment below.
  runtime::spawn(event_loop(shared_from_this(), adapter, adapter.events()));
  adapter_ = adapter;
  co_return adapter;
}

// Opens nothing itself, but waits for an opening already under way.
runtime::Task<std::optional<bluez::Adapter>> BleManager::opened_adapter() {
  auto guard = co_await adapter_lock_.lock();
  co_return adapter_;
}

runtime::Task<std::expected<void, std::string>> BleManager::sync_scan(const bluez::Adapter& adapter) {
  // Held across the call to BlueZ, so the flag and the discovery never disagree.
  auto guard = co_await scanning_lock_.lock();
  // If the page stops scanning while one connect still searches, scan_users_ is 1, so discovery
  // keeps running.
  bool wanted = scan_wanted_ || scan_users_ != 0;
  if (wanted && !scanning_) {
    auto started = co_await adapter.start_discovery();
    if (!started) co_return std::unexpected(fmt::format("failed to start a Bluetooth scan: {}", started.error().text));
    // Set only after a successful start, so after a failure the next sync tries again.
    scanning_ = true;
  } else if (!wanted && scanning_) {
    scanning_ = false;
    auto stopped = co_await adapter.stop_discovery();
    if (!stopped) co_return std::unexpected(fmt::format("failed to stop the Bluetooth scan: {}", stopped.error().text));
  }
  co_return std::expected<void, std::string>{};
}

runtime::Task<void> BleManager::adapter_gone(const bluez::Adapter& gone) {
  {
    auto guard = co_await adapter_lock_.lock();
    // Only the adapter that ended is forgotten; a different one held by now stays.
    if (adapter_ == gone) adapter_.reset();
  }
  {
    // Discovery ended with the connection; the page starts a new scan when it wants one.
    auto guard = co_await scanning_lock_.lock();
    // scan_users_ is left alone, because each search drops its own count.
    scanning_ = false;
    scan_wanted_ = false;
  }
  // Runs on a copy of the links, with both locks released, since lost() erases entries and waits
  // for the device.
  for (auto& [id, link] : links()) co_await lost(id);
}

void BleManager::want_scan() {
  // Only the change from not wanted to wanted clears the table; asking again during a scan keeps
  // the record of what was reported.
  if (scan_wanted_.exchange(true)) return;
  std::lock_guard lock(reported_mutex_);
  reported_.clear();
}

void BleManager::hear(HeardDevice device, Clock::time_point now) {
  std::lock_guard lock(heard_mutex_);
  heard_.put(std::move(device), now, timing_.forget_heard);
}

std::vector<HeardDevice> BleManager::heard_since(Clock::time_point since) const {
  std::lock_guard lock(heard_mutex_);
  return heard_.since(since);
}

std::optional<Sighting> BleManager::report(const std::string& id, Sighting sighting, Clock::time_point now) {
  std::lock_guard lock(reported_mutex_);
  return reported_.offer(id, std::move(sighting), now);
}

std::vector<std::pair<std::string, Sighting>> BleManager::due_reports(Clock::time_point now) {
  std::lock_guard lock(reported_mutex_);
  return reported_.due(now);
}

std::expected<std::shared_ptr<Link>, std::string> BleManager::link(std::string_view id) const {
  auto address = parse_device_id(id);
  if (!address) return std::unexpected(address.error());
  // connect() stores links under the same formatted address, so any accepted spelling of the id
  // finds its link.
  std::string key = serial::format_mac(*address);
  auto found = find_link(key);
  if (!found) return std::unexpected(fmt::format("Bluetooth device {} is not connected", key));
  return found;
}

std::shared_ptr<Link> BleManager::find_link(const std::string& key) const {
  std::lock_guard lock(links_mutex_);
  auto found = links_.find(key);
  return found == links_.end() ? nullptr : found->second;
}

// Replaces an entry with the same key without ending it; connect() passes a dead link to lost()
// before it dials again.
void BleManager::add_link(const std::string& key, std::shared_ptr<Link> link) {
  std::lock_guard lock(links_mutex_);
  links_[key] = std::move(link);
}

std::shared_ptr<Link> BleManager::take_link(const std::string& key) {
  std::lock_guard lock(links_mutex_);
  auto found = links_.find(key);
  if (found == links_.end()) return nullptr;
  auto link = std::move(found->second);
  links_.erase(found);
  return link;
}

std::vector<std::pair<std::string, std::shared_ptr<Link>>> BleManager::links() const {
  std::lock_guard lock(links_mutex_);
  return {links_.begin(), links_.end()};
}

std::optional<std::pair<std::string, std::shared_ptr<Link>>> BleManager::link_of(const bluez::Device& device) const {
  std::lock_guard lock(links_mutex_);
  for (const auto& [key, link] : links_) {
    // Compares devices, not keys: a link reached through an alias is stored under the page's id,
    // not the device's own address.
    if (link->peripheral() == device) return std::make_pair(key, link);
  }
  return std::nullopt;
}

// The connect, the tick and the disconnect event may all report the same link. take_link() gives
// it to one caller, so the page is told once. Forwarding stops before the event is emitted, so no
// value from this link follows "ble-disconnected".
runtime::Task<void> BleManager::lost(std::string id) {
  auto link = take_link(id);
  if (!link) co_return;
  link->end();
  (void)co_await link->peripheral().disconnect();
  emit_disconnected(emit_, id);
}

// The key is the page's id for the device; the result is the other address that last worked for
// it.
std::optional<Address> BleManager::alias_of(const std::string& key) const {
  std::lock_guard lock(aliases_mutex_);
  auto found = aliases_.find(key);
  if (found == aliases_.end()) return std::nullopt;
  return found->second;
}

void BleManager::set_alias(const std::string& key, const Address& address) {
  std::lock_guard lock(aliases_mutex_);
  aliases_[key] = address;
}

void BleManager::drop_alias(const std::string& key) {
  std::lock_guard lock(aliases_mutex_);
  aliases_.erase(key);
}

}  // namespace ble
