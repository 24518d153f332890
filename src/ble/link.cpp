/*
 * Opens a device and passes its notifications on until the link ends. open() connects, resolves
 * the services and collects what a Link needs; forward_notifications() then starts a task that
 * pulls values from the stream and sends them to the page. The task and the Link share one
 * Forwarder, through which Link::end() stops the sending.
 */
#include "ble/link.hpp"

#include <fmt/format.h>

#include "ble/characteristics.hpp"
#include "ble/uuid.hpp"

namespace ble {

// Shared by the forwarding task, which calls send(), and the Link, which calls stop(); mutex_
// guards stopped_ and is held while a value is emitted.
class Forwarder {
 public:
  Forwarder(std::shared_ptr<bluez::Stream<bluez::Notification>> stream, std::string id, common::EventSink emit)
      : stream_(std::move(stream)), id_(std::move(id)), emit_(std::move(emit)) {}

  // Sends under the lock that stop() takes, so no value goes out after stop() has returned.
  bool send(const bluez::Notification& item) {
    std::lock_guard lock(mutex_);
    if (stopped_) return false;
    // A UUID that cannot be normalized is sent as it came, so the value is not lost.
    emit_notify(emit_, id_, normalize_uuid(item.uuid).value_or(item.uuid), item.value);
    return true;
  }

  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    // The flag is set before this, so a value the task has already taken from the stream is
    // refused by send().
    stream_->end();
  }

  const std::shared_ptr<bluez::Stream<bluez::Notification>>& stream() const { return stream_; }

 private:
  std::shared_ptr<bluez::Stream<bluez::Notification>> stream_;
  std::string id_;
  common::EventSink emit_;
  std::mutex mutex_;
  bool stopped_ = false;
};

namespace {

std::string cause(const bluez::Error& error, std::chrono::milliseconds limit) {
  if (error.timed_out)
    return fmt::format("Timed out after {}s", std::chrono::duration_cast<std::chrono::seconds>(limit).count());
  return error.text;
}

runtime::Task<void> forward(std::shared_ptr<Forwarder> forwarder) {
  for (;;) {
    auto next = co_await forwarder->stream()->next();
    if (next.kind != bluez::Stream<bluez::Notification>::Next::Item) break;
    if (!forwarder->send(*next.item)) break;
  }
}

}  // namespace

Link::Link(bluez::Device peripheral, Address address, std::vector<bluez::Service> services,
           std::shared_ptr<Forwarder> notifications)
    : peripheral_(std::move(peripheral)),
      address_(address),
      services_(std::move(services)),
      notifications_(std::move(notifications)) {}

void Link::end() {
  writes_.cancel();
  std::shared_ptr<Forwarder> forwarder;
  {
    std::lock_guard lock(notifications_mutex_);
    // Swapping the pointer out leaves null for a second call and lets stop() run without holding
    // notifications_mutex_.
    forwarder.swap(notifications_);
  }
  if (forwarder) forwarder->stop();
}

runtime::Task<std::expected<Opened, std::string>> open(const bluez::Device& device, const std::string& address_text,
                                                       const Timing& timing) {
  auto connected = co_await device.connect(timing.connect_limit);
  // The result of the disconnect is ignored, so the caller gets the error of the connect itself.
  if (!connected) {
    (void)co_await device.disconnect();
    co_return std::unexpected(
        fmt::format("failed to connect to {}: {}", address_text, cause(connected.error(), timing.connect_limit)));
  }
  // Starts as an error that both branches below replace, so one check covers a failure of either
  // step.
  bluez::Result<std::vector<bluez::Service>> services = std::unexpected(bluez::Error{});
  auto resolved = co_await device.resolve_services(timing.discover_limit);
  if (resolved) {
    services = co_await device.services();
  } else {
    services = std::unexpected(std::move(resolved.error()));
  }
  if (!services) {
    (void)co_await device.disconnect();
    co_return std::unexpected(fmt::format("failed to discover services on {}: {}", address_text,
                                          cause(services.error(), timing.discover_limit)));
  }
  Opened opened;
  // The description and the notification stream both read the services, so they come before the
  // move into `opened`.
  opened.characteristics = describe_characteristics(*services);
  opened.notifications = device.notifications(*services);
  opened.services = std::move(*services);
  co_return opened;
}

std::shared_ptr<Forwarder> forward_notifications(std::shared_ptr<bluez::Stream<bluez::Notification>> stream,
                                                 std::string id, common::EventSink emit) {
  auto forwarder = std::make_shared<Forwarder>(std::move(stream), std::move(id), std::move(emit));
  // The task holds its own shared_ptr, so the Forwarder outlives a Link that has let go of it.
  runtime::spawn(forward(forwarder));
  return forwarder;
}

}  // namespace ble
