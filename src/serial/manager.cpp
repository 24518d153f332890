/*
 * Keeps the open links in a table by id and lets them go when a page loads. One mutex guards the
 * table, the names of closed ports and the page generation; each link's own port_mutex guards its
 * port. On a page load, close_all empties the table through new_page, sorts the links, tells them
 * all to stop and hands them one by one to let_go_by. Links are shared pointers, so one taken out
 * of the table lives until its last user drops it.
 */
#include "serial/manager.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "serial/tty_port.hpp"

namespace serial {

namespace {

// The pause between polls in let_go_by: neither a failed try_to_lock nor a use count can wake a
// waiter.
constexpr auto kStep = std::chrono::milliseconds(5);

std::string upper(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// The caller holds port_mutex. A refusal is only logged, so closing goes on.
void lower_rts(Link& link) {
  if (!link.port) return;
  auto result = link.port->set_rts(false);
  if (!result)
    std::fprintf(stderr, "serial: %s: could not drop RTS on close: %s\n", link.path.c_str(), result.error().c_str());
}

}  // namespace

SerialManager::SerialManager()
    : opener_([](const std::string& path, std::uint32_t baud,
                 const OpenSettings& settings) -> std::expected<std::unique_ptr<DataPort>, std::string> {
        return TtyPort::open(path, baud, settings);
      }) {}

bool SerialManager::add(std::uint64_t snapshot, std::uint32_t id, std::shared_ptr<Link> link) {
  std::lock_guard lock(mutex_);
  // Checked under the lock that new_page takes: a link is either registered in time for the page
  // load to take it out, or refused here, as with snapshot 3 once the generation is 4.
  if (generation_ != snapshot) return false;
  links_[id] = std::move(link);
  return true;
}

std::shared_ptr<Link> SerialManager::take(std::uint32_t id) {
  std::lock_guard lock(mutex_);
  auto node = links_.extract(id);
  return node ? std::move(node.mapped()) : nullptr;
}

std::shared_ptr<Link> SerialManager::take_closed(std::uint32_t id) {
  std::lock_guard lock(mutex_);
  auto node = links_.extract(id);
  if (!node) return nullptr;
  remember_closed(id, *node.mapped());
  return std::move(node.mapped());
}

void SerialManager::remember_closed(std::uint32_t id, const Link& link) {
  closed_[id] = link.path;
  // Ids only grow: the smallest is the one closed longest ago, or near enough.
  if (closed_.size() > kClosedRemembered) closed_.erase(closed_.begin());
}

std::optional<std::string> SerialManager::closed_port(std::uint32_t id) const {
  std::lock_guard lock(mutex_);
  auto it = closed_.find(id);
  if (it == closed_.end()) return std::nullopt;
  return it->second;
}

std::expected<std::shared_ptr<Link>, std::string> SerialManager::get(std::uint32_t id) const {
  std::lock_guard lock(mutex_);
  auto it = links_.find(id);
  if (it == links_.end()) return std::unexpected(fmt::format("serial link {} is not open", id));
  return it->second;
}

std::vector<std::shared_ptr<Link>> SerialManager::new_page() {
  std::lock_guard lock(mutex_);
  ++generation_;
  std::vector<std::shared_ptr<Link>> taken;
  for (auto& [id, link] : links_) {
    // Must come before the move, which leaves the table's pointer null.
    remember_closed(id, *link);
    taken.push_back(std::move(link));
  }
  links_.clear();
  return taken;
}

std::uint64_t SerialManager::generation() const {
  std::lock_guard lock(mutex_);
  return generation_;
}

SortKey port_sort_key(std::string_view name) {
  std::string whole = upper(name);
  std::size_t digits_at = whole.size();
  while (digits_at > 0 && std::isdigit(static_cast<unsigned char>(whole[digits_at - 1]))) --digits_at;
  std::uint64_t number = 0;
  auto [end, error] = std::from_chars(whole.data() + digits_at, whole.data() + whole.size(), number);
  // No trailing digits, or too many for 64 bits, give 0; "/dev/ttyUSB10" gives {"/DEV/TTYUSB", 10,
  // "/DEV/TTYUSB10"}.
  if (error != std::errc() || end != whole.data() + whole.size()) number = 0;
  return {whole.substr(0, digits_at), number, whole};
}

LetGo let_go_by(std::shared_ptr<Link> link, std::chrono::steady_clock::time_point deadline) {
  bool lowered = false;
  bool past_deadline_tried = false;
  for (;;) {
    if (!lowered) {
      // Only tried, because a blocking lock could keep the page load waiting past the deadline
      // behind a write.
      std::unique_lock lock(link->port_mutex, std::try_to_lock);
      if (lock.owns_lock()) {
        lower_rts(*link);
        lowered = true;
      }
    }
    // The one reference left is this function's parameter, so a caller has to move its own in; a
    // copy kept outside would make every wait run to the deadline.
    if (lowered && link.use_count() == 1) return {link->path, true};
    if (std::chrono::steady_clock::now() >= deadline) {
      // After the deadline a link gets one more attempt and one more check, no waiting.
      if (past_deadline_tried) break;
      past_deadline_tried = true;
      continue;
    }
    std::this_thread::sleep_for(kStep);
  }
  std::string path = link->path;
  if (!lowered) {
    try {
      // The captured copy keeps the mutex and the port alive while the thread waits for the lock,
      // after this function has returned.
      std::thread([link] {
        std::lock_guard lock(link->port_mutex);
        if (link->port) (void)link->port->set_rts(false);
      }).detach();
    } catch (const std::system_error& e) {
      // The page load goes on; the link lowers nothing more when its holder lets go.
      std::fprintf(stderr, "serial: %s: could not drop RTS on close: %s\n", path.c_str(), e.what());
    }
  }
  return {path, false};
}

std::vector<LetGo> close_all(SerialManager& manager) {
  std::vector<std::shared_ptr<Link>> taken = manager.new_page();
  std::stable_sort(taken.begin(), taken.end(),
                   [](const auto& a, const auto& b) { return port_sort_key(a->path) < port_sort_key(b->path); });
  // All links are told before the first wait, so they wind down side by side and can share the one
  // deadline.
  for (auto& link : taken) link->stop = true;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  std::vector<LetGo> out;
  // The exchange empties the vector's slot, which would otherwise count as another holder.
  for (auto& link : taken) out.push_back(let_go_by(std::exchange(link, nullptr), deadline));
  return out;
}

}  // namespace serial
