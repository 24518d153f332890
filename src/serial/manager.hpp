#pragma once
// The page's open serial ports, by id, and how a page load lets them go.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace serial {

// An open serial port as the links need it.
class Port {
 public:
  virtual ~Port() = default;
  virtual std::expected<void, std::string> set_rts(bool high) = 0;
  // Ports that cannot set DTR keep this default.
  virtual std::expected<void, std::string> set_dtr(bool) { return std::unexpected(std::string("this port has no DTR line")); }
};

struct Link {
  std::string path;
  std::mutex port_mutex;  // guards `port`
  std::unique_ptr<Port> port;
  std::atomic<bool> stop{false};  // checked by the reader thread after each read
};

class SerialManager {
 public:
  // Ids start at 1 and are never given twice.
  std::uint32_t next_id() { return next_id_++; }
  void add(std::uint32_t id, std::shared_ptr<Link> link);
  // Fails with "serial link {} is not open".
  std::expected<std::shared_ptr<Link>, std::string> get(std::uint32_t id) const;
  // Page load: raises the page generation and takes every link out.
  std::vector<std::shared_ptr<Link>> new_page();
  std::uint64_t generation() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::uint32_t, std::shared_ptr<Link>> links_;
  std::uint64_t generation_ = 0;  // under mutex_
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
