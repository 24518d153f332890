/*
 * Opens a serial port, streams its input to the page as events, and writes, sets lines and closes
 * through a shared Link. open_link registers the link and starts a detached reader on a duplicated
 * handle; the reader runs until the stop flag or a read failure, then unregisters the link and
 * reports the close. Writes and line changes take turns on port_mutex, while reads go without it.
 * close_link raises the flag before it lowers RTS, so no later line change can raise it again.
 */
#include "serial/link.hpp"

#include <array>
#include <chrono>
#include <cstdio>
#include <future>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "common/base64.hpp"
#include "runtime/runtime.hpp"
#include "runtime/thread_name.hpp"

namespace serial {

namespace {

constexpr std::size_t kReadSize = 4096;
// How long a stopped link's reader waits for the others that hold the link (a write ends within
// one step of the stop) before it reports the link closed all the same.
constexpr auto kReleaseLimit = std::chrono::seconds(2);

const char* on_off(bool on) { return on ? "on" : "off"; }

// Failures that mean "nothing yet": both the read and the write loop try again after them.
bool benign(IoErrorKind kind) {
  return kind == IoErrorKind::WouldBlock || kind == IoErrorKind::TimedOut || kind == IoErrorKind::Interrupted;
}

std::string closed_text(const Link& link) { return fmt::format("write to {} failed: the port was closed", link.path); }

void drop_rts_on_close(Link& link) {
  if (auto lowered = link.port->set_rts(false); !lowered) {
    std::fprintf(stderr, "serial: %s: could not drop RTS on close: %s\n", link.path.c_str(), lowered.error().c_str());
  }
}

// `released` is ready once the link's last reference went, and with it the device and its lock.
void read_until_stopped(common::EventSink emit, std::unique_ptr<DataPort> reader, std::shared_ptr<Link> link,
                        std::future<void> released, std::shared_ptr<SerialManager> manager, std::uint32_t id) {
  std::array<std::uint8_t, kReadSize> buffer;
  nlohmann::ordered_json error = nullptr;
  while (!link->stop) {
    auto n = reader->read(buffer);
    if (!n) {
      if (benign(n.error().kind)) continue;
      // A read failure after a requested stop is part of closing, so the page gets a null error.
      if (!link->stop) error = fmt::format("{} closed: {}", link->path, n.error().text);
      break;
    }
    if (*n > 0) emit("serial-data", {{"id", id}, {"data", common::base64_encode(std::span(buffer.data(), *n))}});
  }
  // The manager's reference, the duplicated handle and this thread's own reference must all go
  // before the wait; a link kept here would make it run its full two seconds.
  manager->take(id);
  reader.reset();
  link.reset();
  manager.reset();
  // A write or a close may hold the link a moment longer; a page that opens the port again on
  // "serial-closed" finds it free.
  (void)released.wait_for(kReleaseLimit);
  emit("serial-closed", {{"id", id}, {"error", error}});
}

}  // namespace

common::Result<std::uint32_t> open_link(std::shared_ptr<SerialManager> manager, common::EventSink emit,
                                        const std::string& path, std::uint32_t baud, bool dtr, bool rts,
                                        std::uint64_t snapshot) {
  auto port = manager->opener()(path, baud, {.dtr = dtr});
  if (!port) return std::unexpected(fmt::format("failed to open {}: {}", path, port.error()));
  // A line that cannot be set is logged and the open goes on.
  if (auto set = (*port)->set_rts(rts); !set) {
    std::fprintf(stderr, "serial: %s: could not set RTS %s: %s\n", path.c_str(), on_off(rts), set.error().c_str());
  }
  if (auto set = (*port)->set_dtr(dtr); !set) {
    std::fprintf(stderr, "serial: %s: could not set DTR %s: %s\n", path.c_str(), on_off(dtr), set.error().c_str());
  }
  auto reader = (*port)->duplicate();
  if (!reader)
    return std::unexpected(fmt::format("failed to open {}: could not clone the port handle: {}", path, reader.error()));

  const std::uint32_t id = manager->next_id();
  auto let_go = std::make_shared<std::promise<void>>();
  std::future<void> released = let_go->get_future();
  // The promise is fulfilled after the delete, so whoever waits on it knows the port object is
  // already destroyed.
  std::shared_ptr<Link> link(new Link, [let_go](Link* gone) {
    delete gone;
    let_go->set_value();
  });
  link->path = path;
  link->baud = baud;
  link->port = std::move(*port);
  // A link refused here has no reader yet; RTS is lowered and the link dies on return.
  if (!manager->add(snapshot, id, link)) {
    {
      std::lock_guard lock(link->port_mutex);
      (void)link->port->set_rts(false);
    }
    return std::unexpected(fmt::format("failed to open {}: the window loaded another page while it was opening", path));
  }
  try {
    std::thread([emit = std::move(emit), reader = std::move(*reader), link, released = std::move(released), manager,
                 id]() mutable {
      runtime::set_thread_name(fmt::format("serial-{}-{}", id, link->path));
      read_until_stopped(std::move(emit), std::move(reader), std::move(link), std::move(released), std::move(manager),
                         id);
    }).detach();
  } catch (const std::system_error& e) {
    // Without this the manager would keep a link that no reader would ever take out.
    manager->take(id);
    return std::unexpected(fmt::format("failed to open {}: could not start its reader: {}", path, e.what()));
  }
  return id;
}

common::Result<void> write_link(Link& link, const std::vector<std::uint8_t>& bytes) {
  using Clock = std::chrono::steady_clock;
  const std::uint64_t total = bytes.size();
  const std::uint64_t baud = link.baud == 0 ? 1 : link.baud;
  // 960 bytes at 9600 baud get 1000 ms plus the 2 s margin. The clock starts before the lock, so
  // waiting behind another write uses up the same time.
  const auto deadline = Clock::now() + std::chrono::milliseconds(total * 10000 / baud) + std::chrono::seconds(2);
  std::lock_guard lock(link.port_mutex);
  std::uint64_t sent = 0;
  while (sent < total) {
    if (link.stop) return std::unexpected(closed_text(link));
    auto n = link.port->write(std::span(bytes).subspan(sent));
    if (n) {
      sent += *n;
    } else if (!benign(n.error().kind)) {
      return std::unexpected(fmt::format("write to {} failed: {}", link.path, n.error().text));
    }
    // Checked after the write, so a write that completes late still succeeds.
    if (sent < total && Clock::now() >= deadline) {
      return std::unexpected(fmt::format("write to {} timed out: {} of {} bytes sent", link.path, sent, total));
    }
  }
  return {};
}

common::Result<void> set_lines(Link& link, std::optional<bool> dtr, std::optional<bool> rts) {
  std::lock_guard lock(link.port_mutex);
  // A closing link has had its RTS lowered: raising it again could key a transmitter.
  if (link.stop) return std::unexpected(lines_closed_text(link.path));
  // An absent value leaves its line alone. RTS goes first, and if it fails DTR is not touched.
  if (rts) {
    if (auto set = link.port->set_rts(*rts); !set) {
      return std::unexpected(fmt::format("{}: could not set RTS {}: {}", link.path, on_off(*rts), set.error()));
    }
  }
  if (dtr) {
    if (auto set = link.port->set_dtr(*dtr); !set) {
      return std::unexpected(fmt::format("{}: could not set DTR {}: {}", link.path, on_off(*dtr), set.error()));
    }
  }
  return {};
}

std::string lines_closed_text(const std::string& port) {
  return fmt::format("{}: could not set the control lines: the port was closed", port);
}

void close_link(SerialManager& manager, std::uint32_t id) {
  // Taking the link out of the manager makes a second close of the same id a no-op.
  auto link = manager.take_closed(id);
  if (!link) return;
  // Raised before trying the lock: a write in progress sees it at its next step and gives the
  // mutex up.
  link->stop = true;
  // The lock is tried, not waited for, so the caller is not held up by a write; if it is busy, a
  // pool job lowers RTS instead.
  if (std::unique_lock lock(link->port_mutex, std::try_to_lock); lock.owns_lock()) {
    drop_rts_on_close(*link);
    return;
  }
  // The job holds the link, so the device goes (and the reader reports the close) only after
  // RTS is down.
  runtime::Runtime::global().blocking().post([link = std::move(link)] {
    std::lock_guard lock(link->port_mutex);
    drop_rts_on_close(*link);
  });
}

}  // namespace serial
