#pragma once
// The Bluetooth LE central's state. The adapter is opened by the first command that needs it,
// never at start-up, and opened again after its event stream ended (bus or bluetoothd gone); a
// page load leaves links, aliases and scanning alone.
//
// Locks: `connect_lock` is held by a connect from start to answer and is the only lock held
// while others are taken; the adapter and scanning locks are held across waits on BlueZ but
// never together; the short locks (reports, links, heard, aliases) are never held across a wait.

#include <atomic>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ble/bluez/adapter.hpp"
#include "ble/events.hpp"
#include "ble/heard.hpp"
#include "ble/link.hpp"
#include "ble/sightings.hpp"
#include "ble/timing.hpp"
#include "runtime/async_mutex.hpp"

namespace ble {

// Why the adapter did not open: the text, and whether BlueZ is not there at all (no system bus,
// or no BlueZ on it), which the packages only suggest.
struct Unopened {
  std::string text;
  bool no_bluez = false;
};

class BleManager : public std::enable_shared_from_this<BleManager> {
 public:
  explicit BleManager(common::EventSink emit, Timing timing = {});

  const Timing& timing() const { return timing_; }
  const common::EventSink& emit() const { return emit_; }

  // ---- adapter and discovery ----
  // The opened adapter, opening it and starting its event loop when needed; nothing when the
  // computer has no Bluetooth adapter.
  runtime::Task<std::expected<std::optional<bluez::Adapter>, Unopened>> adapter();
  // The adapter when one is open, opening nothing.
  runtime::Task<std::optional<bluez::Adapter>> opened_adapter();
  // Starts or stops discovery so that it runs exactly while the page or a connect needs it.
  runtime::Task<std::expected<void, std::string>> sync_scan(const bluez::Adapter& adapter);
  // The adapter's event stream ended: forget the adapter and its discovery so the next command
  // opens it afresh, and lose every link.
  runtime::Task<void> adapter_gone(const bluez::Adapter& adapter);

  // The page wants a scan; a scan that was not wanted before reports every device afresh.
  void want_scan();
  void unwant_scan() { scan_wanted_ = false; }
  bool scan_wanted() const { return scan_wanted_; }
  void add_scan_user() { ++scan_users_; }
  void drop_scan_user() { --scan_users_; }
  bool has_scan_users() const { return scan_users_ != 0; }

  // ---- sightings ----
  void hear(HeardDevice device, Clock::time_point now);
  std::vector<HeardDevice> heard_since(Clock::time_point since) const;
  // What to send in "ble-device" now, if anything (see ReportTable).
  std::optional<Sighting> report(const std::string& id, Sighting sighting, Clock::time_point now);
  std::vector<std::pair<std::string, Sighting>> due_reports(Clock::time_point now);

  // ---- links, by the canonical text of the address the page connected with ----
  // Fails with the id error or "Bluetooth device {} is not connected".
  std::expected<std::shared_ptr<Link>, std::string> link(std::string_view id) const;
  std::shared_ptr<Link> find_link(const std::string& key) const;
  void add_link(const std::string& key, std::shared_ptr<Link> link);
  std::shared_ptr<Link> take_link(const std::string& key);
  std::vector<std::pair<std::string, std::shared_ptr<Link>>> links() const;
  std::optional<std::pair<std::string, std::shared_ptr<Link>>> link_of(const bluez::Device& device) const;
  // A linked device is gone: the link leaves the table (whoever takes it out sends the one
  // "ble-disconnected"), its notifications and writes end and the device is disconnected.
  runtime::Task<void> lost(std::string id);

  // ---- connects ----
  runtime::AsyncMutex& connect_lock() { return connect_lock_; }
  std::optional<Address> alias_of(const std::string& key) const;
  void set_alias(const std::string& key, const Address& address);
  void drop_alias(const std::string& key);

 private:
  common::EventSink emit_;
  Timing timing_;

  runtime::AsyncMutex adapter_lock_;
  std::optional<bluez::Adapter> adapter_;  // under adapter_lock_
  runtime::AsyncMutex scanning_lock_;
  bool scanning_ = false;  // under scanning_lock_: discovery runs because this host started it
  std::atomic<bool> scan_wanted_{false};
  std::atomic<std::uint32_t> scan_users_{0};

  mutable std::mutex reported_mutex_;
  ReportTable reported_;
  mutable std::mutex heard_mutex_;
  HeardTable heard_;
  mutable std::mutex links_mutex_;
  std::map<std::string, std::shared_ptr<Link>> links_;
  mutable std::mutex aliases_mutex_;
  std::map<std::string, Address> aliases_;
  runtime::AsyncMutex connect_lock_;
};

}  // namespace ble
