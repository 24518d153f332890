/*
 * Drives the manager from one coroutine that waits for the adapter's next event or the next tick,
 * whichever comes first. Sightings go into the heard table and, while the page scans, on to the
 * page; a disconnect event is checked against the device before its link is dropped. The tick
 * sends sightings that have come due and drops links whose device does not answer as connected.
 * When the stream ends, the manager is told that the adapter is gone.
 */
#include "ble/event_loop.hpp"

#include <cstdio>

#include "ble/manager.hpp"

namespace ble {

namespace {

using bluez::EventKind;

bool is_sighting(EventKind kind) {
  return kind == EventKind::Discovered || kind == EventKind::Updated || kind == EventKind::ServicesAdvertised ||
         kind == EventKind::SignalStrength;
}

runtime::Task<void> sighting(BleManager& manager, const bluez::Adapter& adapter, const std::string& path) {
  bool page_scans = manager.scan_wanted();
  // Without a page scan or a connect's search, the device's properties are not even read.
  if (!page_scans && !manager.has_scan_users()) co_return;
  auto device = co_await adapter.device(path).properties();
  if (!device) co_return;
  auto now = manager.timing().now();
  // Recorded also when only a connect is searching, since its fallback looks for names here.
  manager.hear(heard_of(*device), now);
  if (!page_scans) co_return;
  std::string id = serial::format_mac(device->address);
  if (auto sent = manager.report(id, sighting_of(*device), now)) emit_device(manager.emit(), id, *sent);
}

runtime::Task<void> disconnection(BleManager& manager, const bluez::Adapter& adapter, const std::string& path) {
  auto linked = manager.link_of(adapter.device(path));
  if (!linked) co_return;
  // The event may be stale: a device that reconnected meanwhile stays linked.
  auto connected = co_await linked->second->peripheral().connected();
  if (connected && *connected) co_return;
  co_await manager.lost(linked->first);
}

runtime::Task<void> tick(BleManager& manager) {
  if (manager.scan_wanted()) {
    for (const auto& [id, sighting] : manager.due_reports(manager.timing().now())) {
      emit_device(manager.emit(), id, sighting);
    }
  }
  // links() returns a copy, so lost() can erase entries during the loop; a failed query counts as
  // disconnected.
  for (const auto& [id, link] : manager.links()) {
    auto connected = co_await link->peripheral().connected();
    if (!connected || !*connected) co_await manager.lost(id);
  }
}

}  // namespace

runtime::Task<void> event_loop(std::shared_ptr<BleManager> manager, bluez::Adapter adapter,
                               std::shared_ptr<bluez::Stream<bluez::AdapterEvent>> events) {
  using Next = bluez::Stream<bluez::AdapterEvent>::Next;
  auto next_tick = Clock::now();
  for (;;) {
    auto next = co_await events->next(next_tick);
    if (next.kind == Next::Ended) break;
    if (next.kind == Next::Late) {
      co_await tick(*manager);
      // A late tick is followed by the next one a whole period after it: no catching up.
      next_tick = Clock::now() + manager->timing().tick;
      continue;
    }
    if (is_sighting(next.item->kind)) {
      co_await sighting(*manager, adapter, next.item->device);
    } else if (next.item->kind == EventKind::Disconnected) {
      co_await disconnection(*manager, adapter, next.item->device);
    }
  }
  std::fputs("ble: the adapter's event stream ended\n", stderr);
  co_await manager->adapter_gone(adapter);
}

}  // namespace ble
