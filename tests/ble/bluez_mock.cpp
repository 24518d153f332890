/*
 * Starts a dbus-daemon on a socket in a scratch folder, then python3-dbusmock's bluez5 template on
 * that bus, and scripts the template over a private connection, control_. Requests to org.bluez go
 * through call(), which blocks and throws on an error reply, so a failed setup step ends the test
 * there. A service's path extends its device's and a characteristic's extends its service's, so
 * objects are added from the top down. The mock objects live in the template's process, so after a
 * restart they have to be added again.
 */
#include "bluez_mock.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "child_process.hpp"

namespace test_support {

namespace {

constexpr const char* kMock = "org.freedesktop.DBus.Mock";

// A device connects as BlueZ's do: connected first, then its services resolved.
constexpr const char* kConnect =
    "self.UpdateProperties('org.bluez.Device1', {'Connected': dbus.Boolean(True, variant_level=1)})\n"
    "self.UpdateProperties('org.bluez.Device1', {'ServicesResolved': dbus.Boolean(True, variant_level=1)})";
// Both properties go in a single UpdateProperties, so they change together, unlike kConnect's two
// steps.
constexpr const char* kDisconnect =
    "self.UpdateProperties('org.bluez.Device1', {'ServicesResolved': dbus.Boolean(False, variant_level=1), "
    "'Connected': dbus.Boolean(False, variant_level=1)})";

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what); }

// Waits for something the test needs, with a limit that only guards against a hang.
template <class Condition>
void wait_until(Condition condition, const char* what) {
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The condition is tested before the first sleep, so one that already holds costs no delay.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > give_up) fail(std::string("gave up waiting for ") + what);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

// The address must be in the environment before start(), because dbusmock's --system flag looks
// the bus up there. mkdtemp makes the folder name unique, so test processes running side by side
// get separate sockets.
BluezMock::BluezMock() {
  char folder[] = "/tmp/ble-bus-XXXXXX";
  if (!::mkdtemp(folder)) fail("no scratch folder");
  folder_ = folder;
  address_ = "unix:path=" + (folder_ / "system_bus").string();
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
  start();
}

BluezMock::~BluezMock() {
  stop();
  for (GVariant* kept : kept_) g_variant_unref(kept);
  // The error_code overload keeps a failed clean-up from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

void BluezMock::start() {
  start_bus();
  start_bluez();
}

void BluezMock::stop() {
  // The bus goes first, so its clients see the bus go rather than bluetoothd.
  end(bus_);
  stop_bluez();
  if (control_) {
    g_object_unref(control_);
    control_ = nullptr;
  }
  // A missing socket file is no error to remove(), which matters when the destructor runs stop()
  // after a test already has.
  std::filesystem::remove(folder_ / "system_bus");
}

void BluezMock::start_bus() {
  int ready[2];
  if (::pipe(ready) != 0) fail("no pipe");
  bus_ = spawn({"dbus-daemon", "--config-file=" PELLUCOR_SOURCE_DIR "/tests/fixtures/bus-without-services.conf",
                "--address=" + address_, "--nofork", "--print-address=1"},
               ready[1]);
  ::close(ready[1]);
  // The daemon prints its address once it listens.
  char c = 0;
  // Blocks until the address line is complete. With the parent's write end closed, a daemon that
  // dies early gives end of file instead; the loop ends then too, and connect_control() throws.
  while (::read(ready[0], &c, 1) == 1 && c != '\n') {
  }
  ::close(ready[0]);
  connect_control();
}

void BluezMock::connect_control() {
  GError* error = nullptr;
  // A connection of its own rather than GLib's shared one, so stop() can drop it and a restart can
  // open a fresh one. The flags make it authenticate as a client and register with the bus.
  control_ = g_dbus_connection_new_for_address_sync(
      address_.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!control_) fail(std::string("no control connection: ") + error->message);
}

void BluezMock::start_bluez() {
  int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  bluez_ = spawn({"/usr/bin/python3", "-m", "dbusmock", "--system", "--template", "bluez5"}, quiet);
  ::close(quiet);
  wait_until(
      [&] {
        // Asks the daemon itself whether org.bluez is owned, so the template need not be answering
        // yet. A failed call counts as not yet and is tried again.
        GVariant* reply = g_dbus_connection_call_sync(
            control_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
            g_variant_new("(s)", "org.bluez"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (!reply) return false;
        gboolean owned = FALSE;
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
        return owned != FALSE;
      },
      "bluetoothd's stand-in");
}

void BluezMock::stop_bluez() { end(bluez_); }

// GLib consumes floating arguments, while the reply belongs to the caller, who must unref it even
// when its content is of no interest.
GVariant* BluezMock::call(const std::string& path, const char* interface, const char* method, GVariant* arguments) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(control_, "org.bluez", path.c_str(), interface, method, arguments,
                                                nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  if (!reply) {
    std::string message = error->message;
    g_error_free(error);
    fail(std::string(method) + " on " + path + " failed: " + message);
  }
  return reply;
}

std::string BluezMock::add_adapter(const std::string& name) {
  GVariant* reply = call("/", "org.bluez.Mock", "AddAdapter", g_variant_new("(ss)", name.c_str(), "pellucor-test"));
  const gchar* path = nullptr;
  // The &s format borrows the text from the reply, so it is copied into a string before the unref.
  g_variant_get(reply, "(&s)", &path);
  std::string result = path;
  g_variant_unref(reply);
  // The template's StartDiscovery reads a filter that AddAdapter never sets; an empty one is
  // BlueZ's "no filter".
  g_variant_unref(call(result, "org.bluez.Adapter1", "SetDiscoveryFilter", g_variant_new_parsed("(@a{sv} {},)")));
  return result;
}

void BluezMock::remove_adapter(const std::string& name) {
  g_variant_unref(call("/", "org.bluez.Mock", "RemoveAdapter", g_variant_new("(s)", name.c_str())));
}

std::string BluezMock::add_device(const MockDevice& device, const std::string& adapter) {
  GVariant* reply = call("/", "org.bluez.Mock", "AddDevice",
                         g_variant_new("(sss)", adapter.c_str(), device.address.c_str(), device.alias.c_str()));
  const gchar* added = nullptr;
  g_variant_get(reply, "(&s)", &added);
  std::string path = added;
  g_variant_unref(reply);
  if (device.address_type != "public") {
    update(path, "org.bluez.Device1", "{'AddressType': <'" + device.address_type + "'>}");
  }
  // Set on the one device, so it can refuse while others connect. Code that raises a DBusException
  // becomes the error reply to Connect.
  replace_method(path, "org.bluez.Device1", "Connect", "",
                 device.connect_failure.empty() ? kConnect : device.connect_failure);
  replace_method(path, "org.bluez.Device1", "Disconnect", "", kDisconnect);
  return path;
}

void BluezMock::remove_device(const std::string& device_path, const std::string& adapter) {
  g_variant_unref(
      call("/org/bluez/" + adapter, "org.bluez.Adapter1", "RemoveDevice", g_variant_new("(o)", device_path.c_str())));
}

// The placeholders are filled in order: object path, UUID, then the device path, which %o requires
// to be a valid object path. The empty array gives the service no methods.
std::string BluezMock::add_service(const std::string& device_path, const std::string& name, const std::string& uuid) {
  std::string path = device_path + "/" + name;
  g_variant_unref(call("/", kMock, "AddObject",
                       g_variant_new_parsed("(%s, 'org.bluez.GattService1', {'UUID': <%s>, 'Primary': <true>, "
                                            "'Device': <%o>}, @a(ssss) [])",
                                            path.c_str(), uuid.c_str(), device_path.c_str())));
  return path;
}

std::string BluezMock::add_characteristic(const std::string& service_path, const std::string& name,
                                          const std::string& uuid, const std::vector<std::string>& flags) {
  std::string path = service_path + "/" + name;
  std::vector<const char*> flag_texts;
  for (const auto& flag : flags) flag_texts.push_back(flag.c_str());
  flag_texts.push_back(nullptr);
  // Each method entry is name, input signature, output signature and Python code. WriteValue has
  // no code, so a write succeeds and is just recorded for calls(), while StartNotify also sets
  // Notifying. The MTU of 185 is the one ble_link reports in the connect tests.
  g_variant_unref(
      call("/", kMock, "AddObject",
           g_variant_new_parsed(
               "(%s, 'org.bluez.GattCharacteristic1', {'UUID': <%s>, 'Service': <%o>, 'Flags': <%^as>, "
               "'Value': <@ay []>, 'Notifying': <false>, 'MTU': <uint16 185>}, "
               "[('WriteValue', 'aya{sv}', '', ''), ('StartNotify', '', '', "
               "'self.UpdateProperties(\"org.bluez.GattCharacteristic1\", {\"Notifying\": dbus.Boolean(True, "
               "variant_level=1)})'), ('StopNotify', '', '', '')])",
               path.c_str(), uuid.c_str(), service_path.c_str(), flag_texts.data())));
  return path;
}

// A method added under a name the object already has takes its place, so a test can make a working
// Connect start to fail. The empty fourth string is the output signature: the code returns
// nothing.
void BluezMock::replace_method(const std::string& path, const std::string& interface, const std::string& method,
                               const std::string& in_signature, const std::string& code) {
  g_variant_unref(
      call(path, kMock, "AddMethod",
           g_variant_new("(sssss)", interface.c_str(), method.c_str(), in_signature.c_str(), "", code.c_str())));
}

void BluezMock::update(const std::string& path, const std::string& interface, const std::string& properties) {
  // The properties become part of the format text, so they must not contain a percent sign, which
  // GLib would read as another placeholder. For {'RSSI': <int16 -48>} the text is (%s, {'RSSI':
  // <int16 -48>}), and the interface name fills %s.
  std::string text = "(%s, " + properties + ")";
  g_variant_unref(call(path, kMock, "UpdateProperties", g_variant_new_parsed(text.c_str(), interface.c_str())));
}

// The returned pointers are borrowed: kept_ holds the references, so they stay valid until the
// mock is destroyed, even across stop(), and the test must not unref them.
std::vector<GVariant*> BluezMock::calls(const std::string& path, const std::string& method) {
  GVariant* reply = call(path, kMock, "GetMethodCalls", g_variant_new("(s)", method.c_str()));
  kept_.push_back(reply);
  std::vector<GVariant*> arguments;
  GVariant* list = g_variant_get_child_value(reply, 0);
  kept_.push_back(list);
  for (gsize i = 0; i < g_variant_n_children(list); ++i) {
    GVariant* entry = g_variant_get_child_value(list, i);
    kept_.push_back(entry);
    // Child 0 of an entry is the time of the call, child 1 its argument array.
    GVariant* args = g_variant_get_child_value(entry, 1);
    kept_.push_back(args);
    arguments.push_back(args);
  }
  return arguments;
}

std::size_t BluezMock::count_calls(const std::string& path, const std::string& method) {
  return calls(path, method).size();
}

bool BluezMock::discovering(const std::string& adapter) {
  GVariant* reply = call("/org/bluez/" + adapter, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", "org.bluez.Adapter1", "Discovering"));
  // Get answers with a variant inside a tuple. Unpacking it gives a reference of its own, released
  // separately from the reply.
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  bool on = g_variant_get_boolean(value) != FALSE;
  g_variant_unref(value);
  g_variant_unref(reply);
  return on;
}

}  // namespace test_support
