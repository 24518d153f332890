#pragma once
// The page's TCP sockets and listening ports, by id. One id counter for connected, listening
// and accepted sockets; the page generation tells a connect, listen or accept in flight that
// the window loaded another page.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "runtime/runtime.hpp"

namespace tcp {

// An open connection as the registry sees it.
class Socket {
 public:
  explicit Socket(std::optional<std::uint32_t> listener) : listener_(listener) {}
  virtual ~Socket() = default;

  // The listening port that accepted it; none for a connection the page made.
  std::optional<std::uint32_t> listener() const { return listener_; }

  // Ends its reader, which then reports it closed, and shuts both directions down, so a write
  // stuck on a peer that stopped reading fails at once. Never waits.
  virtual void hang_up() = 0;

 private:
  const std::optional<std::uint32_t> listener_;
};

// A listening port: one accept loop per bound socket (IPv4, and IPv6 when it binds).
class Listener {
 public:
  virtual ~Listener() = default;
  // Tells the accept loops to end and wakes them. Never waits.
  virtual void stop() = 0;
  // Resumes once every accept loop has ended.
  virtual runtime::Task<void> ended() = 0;
};

class TcpManager {
 public:
  // An accepted socket takes one of at most this many places of its port.
  static constexpr std::size_t kAcceptedPerPort = 16;

  enum class Admission { Added, PageChanged, PortFull };

  // Ids start at 1 and are never given twice, whether to a socket or a listening port.
  std::uint32_t next_id() { return next_id_++; }
  std::uint64_t generation() const { return generation_; }

  // Registers the socket unless the window loaded another page since `snapshot` or, for an
  // accepted socket, its port was stopped or has no place left.
  Admission add_socket(std::uint64_t snapshot, std::uint32_t id, std::shared_ptr<Socket> socket,
                       const std::atomic<bool>* port_stopped = nullptr);
  std::shared_ptr<Socket> socket(std::uint32_t id) const;
  // Out of the table; nothing for an id that is not there.
  std::shared_ptr<Socket> take_socket(std::uint32_t id);
  // Takes out every socket the filter accepts.
  std::vector<std::shared_ptr<Socket>> take_sockets_if(const std::function<bool(const Socket&)>& filter);
  // Page load: raises the page generation and takes every socket out.
  std::vector<std::shared_ptr<Socket>> new_page();

  // Registers the port unless the window loaded another page since `snapshot`.
  bool add_listener(std::uint64_t snapshot, std::uint32_t id, std::shared_ptr<Listener> listener);
  std::shared_ptr<Listener> take_listener(std::uint32_t id);
  // Takes every listening port out.
  std::map<std::uint32_t, std::shared_ptr<Listener>> take_listeners();

 private:
  mutable std::mutex sockets_mutex_;
  std::map<std::uint32_t, std::shared_ptr<Socket>> sockets_;
  std::atomic<std::uint64_t> generation_{0};  // raised only under sockets_mutex_
  std::mutex listeners_mutex_;                // never held together with sockets_mutex_
  std::map<std::uint32_t, std::shared_ptr<Listener>> listeners_;
  std::atomic<std::uint32_t> next_id_{1};
};

// Removes every socket the filter accepts and hangs each one up.
std::size_t hang_up_on(TcpManager& manager, const std::function<bool(const Socket&)>& filter);

// Page load: raises the generation and closes every socket. Gives how many there were.
std::size_t close_all(TcpManager& manager);
// Page load: stops every listening port and hangs up the sockets they accepted, without
// waiting for their accept loops. Gives how many ports there were.
std::size_t stop_listening_all(TcpManager& manager);

}  // namespace tcp
