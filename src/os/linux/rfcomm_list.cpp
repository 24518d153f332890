/*
 * Builds the listing from two sources, the tty class folder in sysfs and BlueZ's managed objects,
 * and joins them by device address. bound_ports reads the first, paired_devices the second through
 * ask_bluez, and combine merges them without any I/O before to_json shapes the result for the
 * page. An unreadable folder or a failed bus call leaves its half empty instead of failing the
 * listing. os_invoke_bluetooth_serial_list runs the whole chain as one blocking job.
 */
#include "os/linux/rfcomm_list.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>

#include <fmt/format.h>

#include "common/utf8.hpp"

namespace os::linux::rfcomm {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSerialPortProfile = "00001101-0000-1000-8000-00805f9b34fb";
constexpr const char* kStandardSystemBus = "unix:path=/var/run/dbus/system_bus_socket";

// unique_ptr skips the deleter for null, so a lookup that finds nothing can be wrapped as it is
// and tested afterwards.
struct VariantFree {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using Variant = std::unique_ptr<GVariant, VariantFree>;

// "rfcomm12" → 12; a decimal u32 with an optional "+", nothing else.
std::optional<std::uint32_t> port_number(std::string_view name) {
  if (!name.starts_with("rfcomm") || name.size() == 6) return std::nullopt;
  std::string_view digits = name.substr(6);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  std::uint32_t number = 0;
  // from_chars takes no plus sign, hence the strip above, and stops at the first non-digit:
  // "rfcomm1a" leaves the end short of the text and is refused, as is "rfcomm4294967296", which
  // overflows. "rfcomm+" leaves no digits.
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return number;
}

std::optional<std::string> read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream all;
  all << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return all.str();
}

std::optional<std::string> string_property(GVariant* properties, const char* key) {
  Variant value(g_variant_lookup_value(properties, key, G_VARIANT_TYPE_STRING));
  if (!value) return std::nullopt;
  return std::string(g_variant_get_string(value.get(), nullptr));
}

// Letter case is ignored. tolower is defined only for unsigned char values and EOF, hence the
// casts.
bool is_serial_port_profile(std::string_view uuid) {
  return uuid.size() == kSerialPortProfile.size() && std::ranges::equal(uuid, kSerialPortProfile, [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         });
}

bool offers_serial(GVariant* properties) {
  // Looked up without a type, so the array and then each element are checked by hand;
  // g_variant_get_string must only see a string.
  Variant uuids(g_variant_lookup_value(properties, "UUIDs", nullptr));
  if (!uuids || !g_variant_is_of_type(uuids.get(), G_VARIANT_TYPE_ARRAY)) return false;
  for (gsize i = 0, n = g_variant_n_children(uuids.get()); i < n; ++i) {
    Variant item(g_variant_get_child_value(uuids.get(), i));
    if (g_variant_is_of_type(item.get(), G_VARIANT_TYPE_STRING) &&
        is_serial_port_profile(g_variant_get_string(item.get(), nullptr))) {
      return true;
    }
  }
  return false;
}

// One object of BlueZ's answer; nothing unless it is a paired device with an address.
std::optional<PairedDevice> paired_device(GVariant* interfaces) {
  // Objects without this interface, such as adapters, drop out here.
  Variant properties(g_variant_lookup_value(interfaces, "org.bluez.Device1", G_VARIANT_TYPE_VARDICT));
  if (!properties) return std::nullopt;
  auto address_text = string_property(properties.get(), "Address");
  auto address = address_text ? serial::parse_mac(*address_text) : std::nullopt;
  if (!address) return std::nullopt;
  Variant paired(g_variant_lookup_value(properties.get(), "Paired", G_VARIANT_TYPE_BOOLEAN));
  if (!paired || !g_variant_get_boolean(paired.get())) return std::nullopt;
  auto name = string_property(properties.get(), "Alias");
  if (!name) name = string_property(properties.get(), "Name");
  return PairedDevice{*address, name, offers_serial(properties.get())};
}

std::string system_bus_address() {
  const char* set = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  return set && common::is_utf8(set) ? set : kStandardSystemBus;
}

common::Result<std::vector<PairedDevice>> ask_bluez() {
  GError* error = nullptr;
  auto failed = [&error] {
    std::string text = error ? error->message : "no answer";
    g_clear_error(&error);
    return std::unexpected(std::move(text));
  };
  // A private connection, not GLib's shared one, so closing it below disturbs no other user in the
  // process. The message-bus flag makes GDBus send the Hello that a bus expects first.
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      system_bus_address().c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!bus) return failed();
  // Because the reply type is given, GDBus turns an answer of another shape into an error, and the
  // child accesses below need no type checks. The -1 selects GDBus's default time-out.
  Variant reply(g_dbus_connection_call_sync(bus, "org.bluez", "/", "org.freedesktop.DBus.ObjectManager",
                                            "GetManagedObjects", nullptr, G_VARIANT_TYPE("(a{oa{sa{sv}}})"),
                                            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error));
  // Closed before the reply is looked at, so success and failure both release the connection; the
  // reply holds its own reference and outlives it.
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  if (!reply) return failed();

  std::vector<PairedDevice> devices;
  Variant objects(g_variant_get_child_value(reply.get(), 0));
  for (gsize i = 0, n = g_variant_n_children(objects.get()); i < n; ++i) {
    Variant entry(g_variant_get_child_value(objects.get(), i));
    // Each entry pairs an object path (child 0) with its interfaces (child 1).
    Variant interfaces(g_variant_get_child_value(entry.get(), 1));
    if (auto device = paired_device(interfaces.get())) devices.push_back(std::move(*device));
  }
  return devices;
}

}  // namespace

std::vector<BoundPort> bound_ports(const fs::path& tty_class) {
  std::vector<BoundPort> ports;
  std::error_code error;
  fs::directory_iterator entries(tty_class, error);
  if (error) return ports;
  // A failed increment sets the iterator to the end, so the ports found up to then are kept.
  for (auto it = entries; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    const std::string name = it->path().filename().string();
    if (!common::is_utf8(name)) continue;
    auto number = port_number(name);
    if (!number) continue;
    auto text = read_text(it->path() / "address");
    auto address = text ? serial::parse_mac(*text) : std::nullopt;
    if (!address || *address == serial::Mac{}) continue;
    ports.push_back({*number, *address});
  }
  // Directory order is unspecified. Sorting by number puts 2 before 10, which sorting by name
  // would not.
  std::ranges::stable_sort(ports, {}, &BoundPort::number);
  return ports;
}

std::vector<PairedDevice> paired_devices() {
  auto devices = ask_bluez();
  if (devices) return std::move(*devices);
  std::fprintf(stderr, "pellucor: could not ask BlueZ for paired devices: %s\n", devices.error().c_str());
  return {};
}

// With rfcomm0 bound to A, and serial devices A and B paired, ports holds rfcomm0 under A's name,
// taken holds 0 and unbound holds only B.
Listing combine(const std::vector<BoundPort>& bound, const std::vector<PairedDevice>& paired) {
  std::map<serial::Mac, std::optional<std::string>> names;
  for (const auto& device : paired) names[device.address] = device.name;
  Listing listing;
  for (const auto& port : bound) {
    auto entry = serial::bluetooth_entry(fmt::format("/dev/rfcomm{}", port.number));
    entry.bt_address = serial::format_mac(port.address);
    if (auto named = names.find(port.address); named != names.end()) entry.bt_name = named->second;
    listing.ports.push_back(std::move(entry));
    listing.taken.push_back(port.number);
  }
  for (const auto& device : paired) {
    const bool is_bound = std::ranges::any_of(bound, [&](const auto& port) { return port.address == device.address; });
    if (device.serial && !is_bound) listing.unbound.push_back({serial::format_mac(device.address), device.name});
  }
  return listing;
}

Listing list(const fs::path& tty_class) {
  auto bound = bound_ports(tty_class);
  return combine(bound, paired_devices());
}

nlohmann::ordered_json to_json(const Listing& listing) {
  nlohmann::ordered_json answer;
  // Set up front so that an empty listing gives [] rather than null.
  answer["ports"] = nlohmann::ordered_json::array();
  for (const auto& entry : listing.ports) answer["ports"].push_back(serial::to_json(entry));
  answer["unbound"] = nlohmann::ordered_json::array();
  for (const auto& device : listing.unbound) {
    nlohmann::ordered_json item;
    item["btAddress"] = device.bt_address;
    item["btName"] = device.bt_name ? nlohmann::ordered_json(*device.bt_name) : nlohmann::ordered_json(nullptr);
    answer["unbound"].push_back(std::move(item));
  }
  answer["taken"] = listing.taken;
  return answer;
}

runtime::Task<common::Result<nlohmann::ordered_json>> os_invoke_bluetooth_serial_list() {
  // The sub-command words its own failure, so the job catches what would end it.
  std::function<common::Result<nlohmann::ordered_json>()> job = []() -> common::Result<nlohmann::ordered_json> {
    // A failed BlueZ call does not arrive here, as paired_devices has already turned it into an
    // empty list; this is for exceptions, such as a failed allocation.
    try {
      return to_json(list());
    } catch (...) {
      return std::unexpected(
          fmt::format("bluetooth_serial_list failed: {}", runtime::failure_text(std::current_exception())));
    }
  };
  co_return co_await runtime::spawn_blocking<nlohmann::ordered_json>("bluetooth_serial_list", std::move(job));
}

}  // namespace os::linux::rfcomm
