#pragma once
// The page's open serial ports, by id, and how a page load lets them go.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "serial/port.hpp"

namespace serial {

// One open port of the page. The reader thread reads through a duplicate handle of its own,
// so reading never waits for a write.
struct Link {
  std::string path;  // as the page gave it; every message names the port so
  std::uint32_t baud = 0;
  std::mutex port_mutex;  // guards `port`: writes, control lines and the final RTS drop
  std::unique_ptr<DataPort> port;
  // Checked by the reader thread after each read and by a write before each step.
  std::atomic<bool> stop{false};
};

// Opens a port for a link; TtyPort::open in the host.
using Opener = std::function<std::expected<std::unique_ptr<DataPort>, std::string>(
    const std::string& path, std::uint32_t baud, const OpenSettings& settings)>;

class SerialManager {
 public:
  // Links on real terminal devices.
  SerialManager();
  explicit SerialManager(Opener opener) : opener_(std::move(opener)) {}

  const Opener& opener() const { return opener_; }

  // Ids start at 1 and are never given twice.
  std::uint32_t next_id() { return next_id_++; }
  // Registers the link unless the window loaded another page since `snapshot`.
  bool add(std::uint64_t snapshot, std::uint32_t id, std::shared_ptr<Link> link);
  // Fails with "serial link {} is not open".
  std::expected<std::shared_ptr<Link>, std::string> get(std::uint32_t id) const;
  // Out of the table; nothing for an id that is not there.
  std::shared_ptr<Link> take(std::uint32_t id);
  // Out of the table as `take`, its port remembered as closed by the page.
  std::shared_ptr<Link> take_closed(std::uint32_t id);
  // Page load: raises the page generation and takes every link out, each remembered as closed.
  std::vector<std::shared_ptr<Link>> new_page();
  std::uint64_t generation() const;
  // The port of a link closed lately by serial_close or a page load (the latest
  // kClosedRemembered), for a late command that should name it.
  std::optional<std::string> closed_port(std::uint32_t id) const;

  static constexpr std::size_t kClosedRemembered = 64;

 private:
  void remember_closed(std::uint32_t id, const Link& link);  // under mutex_

  Opener opener_;
  mutable std::mutex mutex_;
  std::map<std::uint32_t, std::shared_ptr<Link>> links_;
  std::map<std::uint32_t, std::string> closed_;  // under mutex_: id -> port, the latest only
  std::uint64_t generation_ = 0;                 // under mutex_
  std::atomic<std::uint32_t> next_id_{1};
};

// /dev/ttyUSB2 sorts before /dev/ttyUSB10: the name upper-cased without its trailing digits,
// those digits as a number (0 when none or too many), then the whole name upper-cased.
using SortKey = std::tuple<std::string, std::uint64_t, std::string>;
SortKey port_sort_key(std::string_view name);

struct LetGo {
  std::string path;
  bool released;
};

// Lowers RTS and waits until nothing but the caller holds the link, until the deadline. A
// link not let go by then gets its RTS lowered by a background thread once its lock is free.
LetGo let_go_by(std::shared_ptr<Link> link, std::chrono::steady_clock::time_point deadline);

// Page load: raises the generation, takes every port out, and lets them go in sort order
// within one second in all.
std::vector<LetGo> close_all(SerialManager& manager);

}  // namespace serial
