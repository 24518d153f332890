#pragma once
// A Bluetooth LE device that BlueZ knows (org.bluez.Device1) and what the host does with it.

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ble/bluez/client.hpp"
#include "ble/bluez/gatt.hpp"
#include "ble/bluez/stream.hpp"

namespace ble::bluez {

using Address = std::array<std::uint8_t, 6>;

enum class AddressType { Unknown, Public, Random };

struct DeviceProperties {
  Address address{};
  AddressType address_type = AddressType::Unknown;
  std::optional<std::string> alias;
  std::optional<std::string> name;
  std::optional<std::int16_t> rssi;
  std::vector<std::string> uuids;  // advertised services
};

// Fails when the dictionary holds no readable address.
Result<DeviceProperties> device_properties(GVariant* properties);

// A value the device sent for one of its characteristics.
struct Notification {
  std::string uuid;  // the characteristic's, as BlueZ wrote it
  std::vector<std::uint8_t> value;
};

class Device {
 public:
  Device(std::shared_ptr<Client> client, std::string path) : client_(std::move(client)), path_(std::move(path)) {}

  const std::string& path() const { return path_; }
  bool operator==(const Device& other) const { return client_ == other.client_ && path_ == other.path_; }

  runtime::Task<Result<DeviceProperties>> properties() const;
  runtime::Task<Result<bool>> connected() const;
  runtime::Task<Result<void>> connect(std::chrono::milliseconds limit) const;
  runtime::Task<Result<void>> disconnect() const;
  // Waits until BlueZ has resolved the device's services (it does so after connecting).
  runtime::Task<Result<void>> resolve_services(std::chrono::milliseconds limit) const;
  runtime::Task<Result<std::vector<Service>>> services() const;
  // Values of the given services' characteristics, notified or indicated, until the device
  // disconnects, goes away or the connection to BlueZ ends.
  std::shared_ptr<Stream<Notification>> notifications(const std::vector<Service>& services) const;
  runtime::Task<Result<void>> start_notify(const Characteristic& characteristic, std::chrono::milliseconds limit) const;
  // BlueZ's write type "request" (with response) or "command" (without); `cancel` ends it.
  runtime::Task<Result<void>> write(const Characteristic& characteristic, std::vector<std::uint8_t> value,
                                    bool with_response, std::chrono::milliseconds limit,
                                    const Cancellation& cancel) const;
  // The ATT MTU BlueZ reports on the characteristic, nothing when it reports none.
  runtime::Task<std::optional<std::uint16_t>> mtu(const Characteristic& characteristic) const;

 private:
  std::shared_ptr<Client> client_;
  std::string path_;
};

}  // namespace ble::bluez
