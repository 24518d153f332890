#pragma once
// A Bluetooth adapter of BlueZ (org.bluez.Adapter1): its state, discovery, the devices it
// knows, and the stream of what it reports about them.

#include <memory>
#include <string>
#include <vector>

#include "ble/bluez/client.hpp"
#include "ble/bluez/device.hpp"
#include "ble/bluez/stream.hpp"

namespace ble::bluez {

enum class Power { On, Off };

enum class EventKind {
  Discovered,          // BlueZ added the device
  Updated,             // its name, alias or address changed
  ServicesAdvertised,  // its advertised service UUIDs changed
  SignalStrength,      // its RSSI changed
  Connected,
  Disconnected,  // also when BlueZ removed the device
  ManufacturerData,
  ServiceData,
  AdapterState,
};

struct AdapterEvent {
  EventKind kind;
  std::string device;  // object path; the adapter's own for AdapterState
};

// What one BlueZ signal says about the adapter at `adapter_path` and its devices, in the order
// above; `ends` when the adapter itself was removed.
struct Reading {
  std::vector<AdapterEvent> events;
  bool ends = false;
};
Reading read_signal(const std::string& adapter_path, const Signal& signal);

struct Peripheral;

class Adapter {
 public:
  Adapter(std::shared_ptr<Client> client, std::string path) : client_(std::move(client)), path_(std::move(path)) {}

  // The adapters BlueZ has, in the order of their object paths.
  static runtime::Task<Result<std::vector<Adapter>>> list(std::shared_ptr<Client> client);

  const std::string& path() const { return path_; }
  bool operator==(const Adapter& other) const { return client_ == other.client_ && path_ == other.path_; }

  runtime::Task<Result<Power>> power() const;
  runtime::Task<Result<void>> start_discovery() const;
  runtime::Task<Result<void>> stop_discovery() const;
  // The devices BlueZ knows on this adapter, with their properties.
  runtime::Task<Result<std::vector<Peripheral>>> peripherals() const;
  Device device(std::string path) const { return Device(client_, std::move(path)); }
  // Ends when the adapter is removed, bluetoothd leaves the bus or the bus connection closes.
  std::shared_ptr<Stream<AdapterEvent>> events() const;

 private:
  std::shared_ptr<Client> client_;
  std::string path_;
};

struct Peripheral {
  Device device;
  DeviceProperties properties;
};

}  // namespace ble::bluez
