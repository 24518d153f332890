#pragma once
// The page's TCP sockets and listening ports, by id. One id counter for connected, listening
// and accepted sockets; the page generation tells a connect or listen in flight that the
// window loaded another page.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tcp {

struct Socket {
  std::optional<std::uint32_t> listener;  // the listening port that accepted it
  std::function<void()> close_notice;     // ends its reader task, which reports it closed
  std::function<void()> shut_down_sending;
};

struct Listener {
  std::function<void()> stop;  // ends its accept loops
};

class TcpManager {
 public:
  // Ids start at 1 and are never given twice, whether to a socket or a listening port.
  std::uint32_t next_id() { return next_id_++; }
  void add_socket(std::uint32_t id, std::shared_ptr<Socket> socket);
  void add_listener(std::uint32_t id, std::shared_ptr<Listener> listener);
  // Takes out every socket the filter accepts.
  std::vector<std::shared_ptr<Socket>> take_sockets_if(const std::function<bool(const Socket&)>& filter);
  // Page load: raises the page generation and takes every socket out.
  std::vector<std::shared_ptr<Socket>> new_page();
  // Takes every listening port out.
  std::map<std::uint32_t, std::shared_ptr<Listener>> take_listeners();
  std::uint64_t generation() const;

 private:
  mutable std::mutex sockets_mutex_;
  std::map<std::uint32_t, std::shared_ptr<Socket>> sockets_;
  std::uint64_t generation_ = 0;  // under sockets_mutex_
  std::mutex listeners_mutex_;
  std::map<std::uint32_t, std::shared_ptr<Listener>> listeners_;
  std::atomic<std::uint32_t> next_id_{1};
};

// Removes every socket the filter accepts; then, outside the lock, signals each one's close
// notice and shuts its sending direction down in a task.
std::size_t hang_up_on(TcpManager& manager, const std::function<bool(const Socket&)>& filter);

// Page load: raises the generation and closes every socket. Gives how many there were.
std::size_t close_all(TcpManager& manager);
// Page load: stops every listening port and hangs up the sockets they accepted since.
std::size_t stop_listening_all(TcpManager& manager);

}  // namespace tcp
