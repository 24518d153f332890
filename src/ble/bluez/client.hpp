#pragma once
// One connection to BlueZ on the system bus ($DBUS_SYSTEM_BUS_ADDRESS, else the standard
// socket): method calls, the object list, and BlueZ's signals handed to watches.
//
// A connection ends when the bus closes it or bluetoothd leaves the bus; every watch then hears
// its end once, and the host opens a new connection for the next command.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ble/bluez/cancellation.hpp"
#include "ble/bluez/error.hpp"
#include "ble/bluez/variant.hpp"
#include "runtime/runtime.hpp"

typedef struct _GDBusConnection GDBusConnection;

namespace ble::bluez {

inline constexpr const char* kAdapterInterface = "org.bluez.Adapter1";
inline constexpr const char* kDeviceInterface = "org.bluez.Device1";
inline constexpr const char* kServiceInterface = "org.bluez.GattService1";
inline constexpr const char* kCharacteristicInterface = "org.bluez.GattCharacteristic1";

// One signal from BlueZ, valid only during the call that hands it over.
struct Signal {
  const char* path;
  const char* interface;
  const char* member;
  GVariant* parameters;
};

// Follows BlueZ's signals for as long as its owner keeps it. Both functions run on BlueZ's
// thread; `on_end` runs once, also for a watch added after the connection ended.
struct Watch {
  std::function<void(const Signal&)> on_signal;
  std::function<void()> on_end;
};

// Object path to interface name to its property dictionary (a{sv}).
using ManagedObjects = std::map<std::string, std::map<std::string, Variant>>;

// The watches of one connection (client.cpp).
struct SignalHub;

class Client {
 public:
  static runtime::Task<Result<std::shared_ptr<Client>>> open();
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Calls a method of BlueZ. `arguments` may be null; the limit ends the call with a timed-out
  // error, `cancel` (when given, and kept by the caller until the answer) with a cancelled one.
  runtime::Task<Result<Variant>> call(std::string path, std::string interface, std::string method, Variant arguments,
                                      std::chrono::milliseconds limit = std::chrono::seconds(25),
                                      const Cancellation* cancel = nullptr);
  // A call whose answer carries nothing.
  runtime::Task<Result<void>> perform(std::string path, std::string interface, std::string method,
                                      Variant arguments = nullptr,
                                      std::chrono::milliseconds limit = std::chrono::seconds(25),
                                      const Cancellation* cancel = nullptr);
  runtime::Task<Result<Variant>> property(std::string path, std::string interface, std::string name);
  runtime::Task<Result<Variant>> properties(std::string path, std::string interface);
  runtime::Task<Result<ManagedObjects>> managed_objects();

  // Keep the returned handle; dropping it ends the watch.
  std::shared_ptr<Watch> watch(Watch watch);

 private:
  Client(GDBusConnection* connection, std::shared_ptr<SignalHub> hub, unsigned bluez_signals, unsigned owner_signals,
         unsigned long closed_handler);

  GDBusConnection* connection_;
  std::shared_ptr<SignalHub> hub_;
  unsigned bluez_signals_;
  unsigned owner_signals_;
  unsigned long closed_handler_;
};

}  // namespace ble::bluez
