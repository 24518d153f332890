/*
 * Turns requests about one Bluetooth device into D-Bus calls on its object path, and BlueZ's
 * signals about it into streams. Requests go through the shared client, and property replies are
 * checked for their D-Bus type before they are read. The signal callbacks run on BlueZ's thread
 * and just push into a stream, whose strand passes the items to the waiting task. They hold the
 * stream weakly, and a dropped handle ends its watch, so the code that sets up a watch also has to
 * settle what keeps stream and handle alive.
 */
#include "ble/bluez/device.hpp"

#include <cstring>
#include <map>

#include <gio/gio.h>

#include "serial/mac.hpp"

namespace ble::bluez {

namespace {

bool is_properties_changed(const Signal& signal) {
  return std::strcmp(signal.interface, "org.freedesktop.DBus.Properties") == 0 &&
         std::strcmp(signal.member, "PropertiesChanged") == 0;
}

// The interface and the changed properties of a PropertiesChanged signal.
std::pair<std::string, Variant> changed_properties(const Signal& signal) {
  // "&s" borrows the text inside the signal, "@a{sv}" hands back a new reference, and the null
  // skips the list of invalidated names.
  const gchar* interface = nullptr;
  GVariant* changed = nullptr;
  g_variant_get(signal.parameters, "(&s@a{sv}@as)", &interface, &changed, nullptr);
  // The text is copied into a std::string, so it outlives the signal. The Variant takes over the
  // reference from g_variant_get, which is already a full one and needs no sinking.
  return {interface, Variant(changed)};
}

// Whether the signal says that the device at `path` left: disconnected or removed.
bool device_left(const Signal& signal, const std::string& path) {
  if (is_properties_changed(signal) && path == signal.path) {
    auto [interface, changed] = changed_properties(signal);
    // flag_in gives nothing when the signal does not mention Connected, and nothing does not equal
    // false. A change of RSSI alone therefore does not count as leaving.
    return interface == kDeviceInterface && flag_in(changed.get(), "Connected") == false;
  }
  if (std::strcmp(signal.member, "InterfacesRemoved") == 0 &&
      g_variant_is_of_type(signal.parameters, G_VARIANT_TYPE("(oas)"))) {
    // The removed object is named in the first argument, since signal.path is that of the object
    // manager reporting it.
    const gchar* removed = nullptr;
    g_variant_get(signal.parameters, "(&oas)", &removed, nullptr);
    return path == removed;
  }
  return false;
}

}  // namespace

Result<DeviceProperties> device_properties(GVariant* properties) {
  auto text = text_in(properties, "Address");
  auto address = text ? serial::parse_mac(*text) : std::nullopt;
  if (!address) return std::unexpected(Error{"the device has no address"});
  DeviceProperties device;
  device.address = *address;
  auto type = text_in(properties, "AddressType");
  // A missing type compares unequal to both texts and becomes Unknown, as does an unfamiliar one.
  device.address_type = type == "random"   ? AddressType::Random
                        : type == "public" ? AddressType::Public
                                           : AddressType::Unknown;
  device.alias = text_in(properties, "Alias");
  device.name = text_in(properties, "Name");
  device.rssi = int16_in(properties, "RSSI");
  device.uuids = texts_in(properties, "UUIDs").value_or(std::vector<std::string>{});
  return device;
}

runtime::Task<Result<DeviceProperties>> Device::properties() const {
  auto all = co_await client_->properties(path_, kDeviceInterface);
  if (!all) co_return std::unexpected(all.error());
  co_return device_properties(all->get());
}

runtime::Task<Result<bool>> Device::connected() const {
  auto value = co_await client_->property(path_, kDeviceInterface, "Connected");
  if (!value) co_return std::unexpected(value.error());
  // g_variant_get_boolean requires a boolean, so a reply of another type becomes an error first.
  if (!g_variant_is_of_type(value->get(), G_VARIANT_TYPE_BOOLEAN))
    co_return std::unexpected(Error{"Connected is not a boolean"});
  co_return g_variant_get_boolean(value->get()) != FALSE;
}

runtime::Task<Result<void>> Device::connect(std::chrono::milliseconds limit) const {
  co_return co_await client_->perform(path_, kDeviceInterface, "Connect", nullptr, limit);
}

runtime::Task<Result<void>> Device::disconnect() const {
  co_return co_await client_->perform(path_, kDeviceInterface, "Disconnect");
}

// Asks for the current state and, if that is not yet true, lets the first item decide: true for
// resolved, false for a device that left. `watch` is not read again but stays in the coroutine's
// frame until it returns, which keeps the callbacks coming through both waits.
runtime::Task<Result<void>> Device::resolve_services(std::chrono::milliseconds limit) const {
  // Watch before asking, so that a change between the answer and the watch is not missed.
  auto changes = std::make_shared<Stream<bool>>();
  std::weak_ptr<Stream<bool>> weak = changes;
  auto watch = client_->watch(Watch{
      .on_signal =
          [weak, path = path_](const Signal& signal) {
            auto stream = weak.lock();
            if (!stream) return;
            if (device_left(signal, path)) {
              stream->push(false);
            } else if (is_properties_changed(signal) && path == signal.path) {
              auto [interface, changed] = changed_properties(signal);
              if (interface == kDeviceInterface && flag_in(changed.get(), "ServicesResolved") == true)
                stream->push(true);
            }
          },
      .on_end =
          [weak] {
            if (auto stream = weak.lock()) stream->end();
          },
  });
  // Taken before the property call, so time spent on that answer counts against the limit: with 10
  // s and an answer after 3 s, 7 s remain for the signal.
  auto deadline = std::chrono::steady_clock::now() + limit;
  auto resolved = co_await client_->property(path_, kDeviceInterface, "ServicesResolved");
  if (!resolved) co_return std::unexpected(resolved.error());
  // When the services are already resolved no further change need follow, and waiting for one
  // would run into the deadline.
  if (g_variant_is_of_type(resolved->get(), G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(resolved->get())) {
    co_return Result<void>{};
  }
  auto next = co_await changes->next(deadline);
  switch (next.kind) {
    case Stream<bool>::Next::Late: co_return std::unexpected(Error{"timed out", true});
    case Stream<bool>::Next::Ended: co_return std::unexpected(Error{"the connection to BlueZ ended"});
    case Stream<bool>::Next::Item: break;
  }
  if (!*next.item) co_return std::unexpected(Error{"the device disconnected"});
  co_return Result<void>{};
}

runtime::Task<Result<std::vector<Service>>> Device::services() const {
  auto objects = co_await client_->managed_objects();
  if (!objects) co_return std::unexpected(objects.error());
  co_return services_of(*objects, path_);
}

// Listens without asking the device for anything; start_notify does that for one characteristic.
// The stream keeps its watch, so dropping the stream ends both.
std::shared_ptr<Stream<Notification>> Device::notifications(const std::vector<Service>& services) const {
  std::map<std::string, std::string> uuids;
  for (const auto& service : services) {
    // Keyed by object path because that is what a signal carries, and because two characteristics
    // may share a UUID.
    for (const auto& characteristic : service.characteristics) uuids[characteristic.path] = characteristic.uuid;
  }
  auto stream = std::make_shared<Stream<Notification>>();
  // A strong pointer in the callbacks would form a cycle, since the stream keeps the watch that
  // holds them, and neither would be freed.
  std::weak_ptr<Stream<Notification>> weak = stream;
  auto watch = client_->watch(Watch{
      .on_signal =
          [weak, path = path_, uuids = std::move(uuids)](const Signal& signal) {
            auto stream = weak.lock();
            if (!stream) return;
            if (device_left(signal, path)) {
              stream->end();
              return;
            }
            if (!is_properties_changed(signal)) return;
            auto found = uuids.find(signal.path);
            if (found == uuids.end()) return;
            auto [interface, changed] = changed_properties(signal);
            if (interface != kCharacteristicInterface) return;
            // A change without a Value, such as one of Notifying, pushes nothing, while an empty
            // Value is pushed as an empty notification.
            if (auto value = bytes_in(changed.get(), "Value"))
              stream->push(Notification{found->second, std::move(*value)});
          },
      .on_end =
          [weak] {
            if (auto stream = weak.lock()) stream->end();
          },
  });
  stream->keep(std::move(watch));
  return stream;
}

runtime::Task<Result<void>> Device::start_notify(const Characteristic& characteristic,
                                                 std::chrono::milliseconds limit) const {
  co_return co_await client_->perform(characteristic.path, kCharacteristicInterface, "StartNotify", nullptr, limit);
}

// `characteristic` and `cancel` are references, so the caller keeps both until the task has
// finished.
runtime::Task<Result<void>> Device::write(const Characteristic& characteristic, std::vector<std::uint8_t> value,
                                          bool with_response, std::chrono::milliseconds limit,
                                          const Cancellation& cancel) const {
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "type", g_variant_new_string(with_response ? "request" : "command"));
  // An empty vector's data() may be null, so an empty value is built without it.
  GVariant* bytes = value.empty() ? g_variant_new_array(G_VARIANT_TYPE_BYTE, nullptr, 0)
                                  : g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, value.data(), value.size(), 1);
  // g_variant_new takes in the floating byte array and ends the builder, so neither is freed here;
  // own() sinks the floating tuple that results.
  co_return co_await client_->perform(characteristic.path, kCharacteristicInterface, "WriteValue",
                                      own(g_variant_new("(@aya{sv})", bytes, &options)), limit, &cancel);
}

runtime::Task<std::optional<std::uint16_t>> Device::mtu(const Characteristic& characteristic) const {
  auto value = co_await client_->property(characteristic.path, kCharacteristicInterface, "MTU");
  // A failed call and a reply of another type both become nothing, which leaves the choice of a
  // default to the caller.
  if (!value || !g_variant_is_of_type(value->get(), G_VARIANT_TYPE_UINT16)) co_return std::nullopt;
  co_return g_variant_get_uint16(value->get());
}

}  // namespace ble::bluez
