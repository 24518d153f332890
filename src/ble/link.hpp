#pragma once
// One connected device: opening it, and the task that forwards its notifications to the page.

#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ble/bluez/cancellation.hpp"
#include "ble/bluez/device.hpp"
#include "ble/device_id.hpp"
#include "ble/events.hpp"
#include "ble/timing.hpp"

namespace ble {

// The handle of a link's forwarding task.
class Forwarder;

class Link {
 public:
  Link(bluez::Device peripheral, Address address, std::vector<bluez::Service> services,
       std::shared_ptr<Forwarder> notifications);

  const bluez::Device& peripheral() const { return peripheral_; }
  // The device's own address, which differs from the page's id when it was reached elsewhere.
  const Address& address() const { return address_; }
  // In BlueZ's order, as discovered when the link was opened.
  const std::vector<bluez::Service>& services() const { return services_; }

  // Called off when the link ends: a write made under it then fails at once, also one made
  // after the end.
  const bluez::Cancellation& writes() const { return writes_; }

  // The link is over: nothing is forwarded and no write waits for the device once this
  // returns. A second call does nothing.
  void end();

 private:
  bluez::Device peripheral_;
  Address address_;
  std::vector<bluez::Service> services_;
  bluez::Cancellation writes_;
  std::mutex notifications_mutex_;
  std::shared_ptr<Forwarder> notifications_;
};

struct Opened {
  nlohmann::ordered_json characteristics;
  std::vector<bluez::Service> services;
  std::shared_ptr<bluez::Stream<bluez::Notification>> notifications;
};

// Connects and discovers the services, each within its limit; a failure disconnects the device
// again. `address_text` only names the device in the error texts.
runtime::Task<std::expected<Opened, std::string>> open(const bluez::Device& device, const std::string& address_text,
                                                       const Timing& timing);

// Starts the task that sends "ble-notify" with `id` for every value of the stream, until the
// stream ends or the handle is stopped.
std::shared_ptr<Forwarder> forward_notifications(std::shared_ptr<bluez::Stream<bluez::Notification>> stream,
                                                 std::string id, common::EventSink emit);

}  // namespace ble
