#pragma once
// A stand-in for the system bus and bluetoothd: a private dbus-daemon, exported to this process
// as DBUS_SYSTEM_BUS_ADDRESS, with python3-dbusmock's bluez5 template on it. Devices connect
// and disconnect as BlueZ's do (Connected, then ServicesResolved), and GATT services and
// characteristics are added as mock objects whose calls the test reads back.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gio/gio.h>

namespace test_support {

struct MockDevice {
  std::string address = {};  // "AA:BB:CC:DD:EE:FF"
  std::string alias = {};
  std::string address_type = "random";
  // Python raising a DBusException from Connect, or empty for a device that connects.
  std::string connect_failure = {};
};

class BluezMock {
 public:
  BluezMock();  // bus and bluetoothd running, no adapter yet
  ~BluezMock();
  BluezMock(const BluezMock&) = delete;
  BluezMock& operator=(const BluezMock&) = delete;

  // Both gone, as when the system bus restarts; start() brings them back at the same address.
  void stop();
  void start();
  // Only bluetoothd gone and back.
  void stop_bluez();
  void start_bluez();

  std::string add_adapter(const std::string& name = "hci0");
  void remove_adapter(const std::string& name = "hci0");
  std::string add_device(const MockDevice& device, const std::string& adapter = "hci0");
  void remove_device(const std::string& device_path, const std::string& adapter = "hci0");
  std::string add_service(const std::string& device_path, const std::string& name, const std::string& uuid);
  std::string add_characteristic(const std::string& service_path, const std::string& name, const std::string& uuid,
                                 const std::vector<std::string>& flags);

  // Gives the object's method the Python code `code` (AddMethod).
  void replace_method(const std::string& path, const std::string& interface, const std::string& method,
                      const std::string& in_signature, const std::string& code);
  // UpdateProperties: sets the properties and sends PropertiesChanged. `properties` is a
  // GVariant text of type a{sv}, such as "{'RSSI': <int16 -40>}".
  void update(const std::string& path, const std::string& interface, const std::string& properties);
  // The arguments of every call of `method` on the object, oldest first.
  std::vector<GVariant*> calls(const std::string& path, const std::string& method);
  std::size_t count_calls(const std::string& path, const std::string& method);
  bool discovering(const std::string& adapter = "hci0");

  const std::string& address() const { return address_; }

 private:
  GVariant* call(const std::string& path, const char* interface, const char* method, GVariant* arguments);
  void start_bus();
  void connect_control();

  std::filesystem::path folder_;
  std::string address_;
  pid_t bus_ = -1;
  pid_t bluez_ = -1;
  GDBusConnection* control_ = nullptr;
  std::vector<GVariant*> kept_;  // answers handed out by calls(), freed with the mock
};

}  // namespace test_support
