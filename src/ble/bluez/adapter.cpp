/*
 * Turns BlueZ's object tree and signals into adapters, devices and events. Queries go out through
 * the shared Client and pass its errors on to the caller. Events come the other way: the client
 * hands signals to the watch that events() sets up, read_signal() reduces each one to what
 * concerns this adapter, and the results are pushed into the stream. One client can serve several
 * adapters, so object paths decide which adapter a signal belongs to.
 */
#include "ble/bluez/adapter.hpp"

#include <cstring>

#include <gio/gio.h>

namespace ble::bluez {

namespace {

// True for direct children only. With adapter "/org/bluez/hci0", "/org/bluez/hci0/dev_1" matches,
// "/org/bluez/hci0/dev_1/service1" fails on the further slash, and "/org/bluez/hci01/dev_1" fails
// because '1' stands where the slash must be. The size test comes first, so the index is in range
// and the last segment is not empty.
bool is_device_of(const std::string& adapter_path, std::string_view path) {
  return path.size() > adapter_path.size() + 1 && path.starts_with(adapter_path) && path[adapter_path.size()] == '/' &&
         path.find('/', adapter_path.size() + 1) == std::string_view::npos;
}

bool lists(GVariant* names, const char* wanted) {
  GVariantIter iter;
  g_variant_iter_init(&iter, names);
  const gchar* name = nullptr;
  while (g_variant_iter_next(&iter, "&s", &name)) {
    // "&s" borrows the string from the array, so leaving early has nothing to free.
    if (std::strcmp(name, wanted) == 0) return true;
  }
  return false;
}

// The kinds a device's changed properties stand for: one sighting at most, then the rest.
std::vector<EventKind> device_changes(GVariant* changed) {
  std::vector<EventKind> kinds;
  // The lookup returns a new reference, which the temporary Variant releases; only the key's
  // presence counts, not its type.
  auto has = [&](const char* key) { return Variant(g_variant_lookup_value(changed, key, nullptr)) != nullptr; };
  // The first match wins: a change of RSSI, Name and ManufacturerData together gives
  // SignalStrength and ManufacturerData, but no Updated.
  if (has("RSSI")) {
    kinds.push_back(EventKind::SignalStrength);
  } else if (has("UUIDs")) {
    kinds.push_back(EventKind::ServicesAdvertised);
  } else if (has("Name") || has("Alias") || has("Address") || has("AddressType")) {
    kinds.push_back(EventKind::Updated);
  }
  if (has("ManufacturerData")) kinds.push_back(EventKind::ManufacturerData);
  if (has("ServiceData")) kinds.push_back(EventKind::ServiceData);
  if (auto connected = flag_in(changed, "Connected")) {
    kinds.push_back(*connected ? EventKind::Connected : EventKind::Disconnected);
  }
  return kinds;
}

}  // namespace

// Matches the member name and then the exact argument type before unpacking, because g_variant_get
// requires a value that fits its format string. A signal that fits no branch, or concerns another
// adapter, gives an empty Reading.
Reading read_signal(const std::string& adapter_path, const Signal& signal) {
  Reading reading;
  std::string_view member = signal.member;
  if (member == "InterfacesAdded" && g_variant_is_of_type(signal.parameters, G_VARIANT_TYPE("(oa{sa{sv}})"))) {
    const gchar* path = nullptr;
    GVariant* interfaces = nullptr;
    // "&o" borrows the path from the parameters, while "@" yields a new reference that has to be
    // released, hence the Variant right after.
    g_variant_get(signal.parameters, "(&o@a{sa{sv}})", &path, &interfaces);
    Variant owned(interfaces);
    Variant device(g_variant_lookup_value(interfaces, kDeviceInterface, nullptr));
    if (device && is_device_of(adapter_path, path)) reading.events.push_back({EventKind::Discovered, path});
  } else if (member == "InterfacesRemoved" && g_variant_is_of_type(signal.parameters, G_VARIANT_TYPE("(oas)"))) {
    const gchar* path = nullptr;
    GVariant* names = nullptr;
    g_variant_get(signal.parameters, "(&o@as)", &path, &names);
    Variant owned(names);
    // The adapter's own removal ends the stream, whereas a removed device is reported as
    // disconnected, whether or not it was connected before.
    if (adapter_path == path && lists(names, kAdapterInterface)) {
      reading.ends = true;
    } else if (is_device_of(adapter_path, path) && lists(names, kDeviceInterface)) {
      reading.events.push_back({EventKind::Disconnected, path});
    }
  } else if (member == "PropertiesChanged" && g_variant_is_of_type(signal.parameters, G_VARIANT_TYPE("(sa{sv}as)"))) {
    const gchar* interface = nullptr;
    GVariant* changed = nullptr;
    // The nullptr skips the list of invalidated properties; only properties sent with a new value
    // lead to events.
    g_variant_get(signal.parameters, "(&s@a{sv}@as)", &interface, &changed, nullptr);
    Variant owned(changed);
    if (std::strcmp(interface, kDeviceInterface) == 0 && is_device_of(adapter_path, signal.path)) {
      for (EventKind kind : device_changes(changed)) reading.events.push_back({kind, signal.path});
    } else if (std::strcmp(interface, kAdapterInterface) == 0 && adapter_path == signal.path) {
      reading.events.push_back({EventKind::AdapterState, signal.path});
    }
  }
  return reading;
}

runtime::Task<Result<std::vector<Adapter>>> Adapter::list(std::shared_ptr<Client> client) {
  auto objects = co_await client->managed_objects();
  if (!objects) co_return std::unexpected(objects.error());
  std::vector<Adapter> adapters;
  for (const auto& [path, interfaces] : *objects) {
    // Each Adapter shares ownership of the client, so the connection stays open while one of them
    // exists.
    if (interfaces.contains(kAdapterInterface)) adapters.emplace_back(client, path);
  }
  co_return adapters;
}

runtime::Task<Result<Power>> Adapter::power() const {
  auto value = co_await client_->property(path_, kAdapterInterface, "Powered");
  if (!value) co_return std::unexpected(value.error());
  // A property arrives as a variant of whatever type the sender chose, and g_variant_get_boolean
  // may only be called on a boolean.
  if (!g_variant_is_of_type(value->get(), G_VARIANT_TYPE_BOOLEAN))
    co_return std::unexpected(Error{"Powered is not a boolean"});
  co_return g_variant_get_boolean(value->get()) ? Power::On : Power::Off;
}

runtime::Task<Result<void>> Adapter::start_discovery() const {
  co_return co_await client_->perform(path_, kAdapterInterface, "StartDiscovery");
}

// BlueZ counts discovery per bus connection, so this has to go through the same client that
// started it; the radio may keep scanning for other programs.
runtime::Task<Result<void>> Adapter::stop_discovery() const {
  co_return co_await client_->perform(path_, kAdapterInterface, "StopDiscovery");
}

runtime::Task<Result<std::vector<Peripheral>>> Adapter::peripherals() const {
  auto objects = co_await client_->managed_objects();
  if (!objects) co_return std::unexpected(objects.error());
  std::vector<Peripheral> peripherals;
  for (const auto& [path, interfaces] : *objects) {
    auto device = interfaces.find(kDeviceInterface);
    if (device == interfaces.end() || !is_device_of(path_, path)) continue;
    // A device whose properties cannot be read is left out, without failing the whole list.
    if (auto properties = device_properties(device->second.get())) {
      peripherals.push_back(Peripheral{Device(client_, path), std::move(*properties)});
    }
  }
  co_return peripherals;
}

std::shared_ptr<Stream<AdapterEvent>> Adapter::events() const {
  auto stream = std::make_shared<Stream<AdapterEvent>>();
  // The callbacks hold the stream weakly because the stream is given the watch that owns them; a
  // strong pointer would close a cycle and neither would be freed.
  std::weak_ptr<Stream<AdapterEvent>> weak = stream;
  stream->keep(client_->watch(Watch{
      .on_signal =
          [weak, path = path_](const Signal& signal) {
            // Locking keeps the stream alive until this signal is dealt with, even if its reader
            // lets go meanwhile.
            auto stream = weak.lock();
            if (!stream) return;
            auto reading = read_signal(path, signal);
            for (auto& event : reading.events) stream->push(std::move(event));
            if (reading.ends) stream->end();
          },
      .on_end =
          [weak] {
            if (auto stream = weak.lock()) stream->end();
          },
  }));
  return stream;
}

}  // namespace ble::bluez
