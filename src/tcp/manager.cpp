/*
 * Keeps the tables of sockets and listening ports and decides whether a new entry may still join.
 * Callers take the generation first and pass it back on registering, so work overtaken by a page
 * load is refused. The take functions move entries out under the lock, and the free functions at
 * the end hang up or stop them after it is released.
 */
#include "tcp/manager.hpp"

#include <algorithm>
#include <utility>

namespace tcp {

TcpManager::Admission TcpManager::add_socket(std::uint64_t snapshot, std::uint32_t id, std::shared_ptr<Socket> socket,
                                             const std::atomic<bool>* port_stopped) {
  std::lock_guard lock(sockets_mutex_);
  if ((port_stopped && *port_stopped) || generation_ != snapshot) return Admission::PageChanged;
  if (auto port = socket->listener()) {
    // Counted under the same lock as the insert, so the IPv4 and IPv6 loops of one port cannot
    // both take the last place: with 15 taken the next is added, with 16 it is refused. Sockets
    // without a listener never count.
    const auto taken =
        std::ranges::count_if(sockets_, [&](const auto& entry) { return entry.second->listener() == port; });
    if (static_cast<std::size_t>(taken) >= kAcceptedPerPort) return Admission::PortFull;
  }
  sockets_[id] = std::move(socket);
  return Admission::Added;
}

std::shared_ptr<Socket> TcpManager::socket(std::uint32_t id) const {
  std::lock_guard lock(sockets_mutex_);
  auto it = sockets_.find(id);
  return it == sockets_.end() ? nullptr : it->second;
}

std::shared_ptr<Socket> TcpManager::take_socket(std::uint32_t id) {
  std::lock_guard lock(sockets_mutex_);
  auto node = sockets_.extract(id);
  return node ? std::move(node.mapped()) : nullptr;
}

// The filter runs with sockets_mutex_ held, so it must not call back into the manager's socket
// functions.
std::vector<std::shared_ptr<Socket>> TcpManager::take_sockets_if(const std::function<bool(const Socket&)>& filter) {
  std::lock_guard lock(sockets_mutex_);
  std::vector<std::shared_ptr<Socket>> removed;
  for (auto it = sockets_.begin(); it != sockets_.end();) {
    if (filter(*it->second)) {
      removed.push_back(std::move(it->second));
      it = sockets_.erase(it);
    } else {
      ++it;
    }
  }
  return removed;
}

std::vector<std::shared_ptr<Socket>> TcpManager::new_page() {
  std::lock_guard lock(sockets_mutex_);
  // Raised in the same locked step that empties the table: a racing add_socket either got in
  // before and is taken out here, or sees the new generation and is refused.
  ++generation_;
  std::vector<std::shared_ptr<Socket>> removed;
  for (auto& [id, socket] : sockets_) removed.push_back(std::move(socket));
  sockets_.clear();
  return removed;
}

bool TcpManager::add_listener(std::uint64_t snapshot, std::uint32_t id, std::shared_ptr<Listener> listener) {
  std::lock_guard lock(listeners_mutex_);
  // The page load raises the generation before it empties this table, so a port registered
  // here after that check is still taken out by it.
  if (generation_ != snapshot) return false;
  listeners_[id] = std::move(listener);
  return true;
}

std::shared_ptr<Listener> TcpManager::take_listener(std::uint32_t id) {
  std::lock_guard lock(listeners_mutex_);
  auto node = listeners_.extract(id);
  return node ? std::move(node.mapped()) : nullptr;
}

std::map<std::uint32_t, std::shared_ptr<Listener>> TcpManager::take_listeners() {
  std::lock_guard lock(listeners_mutex_);
  return std::exchange(listeners_, {});
}

std::size_t hang_up_on(TcpManager& manager, const std::function<bool(const Socket&)>& filter) {
  auto removed = manager.take_sockets_if(filter);
  for (auto& socket : removed) socket->hang_up();
  return removed.size();
}

std::size_t close_all(TcpManager& manager) {
  auto removed = manager.new_page();
  for (auto& socket : removed) socket->hang_up();
  return removed.size();
}

std::size_t stop_listening_all(TcpManager& manager) {
  auto ports = manager.take_listeners();
  // Ports are stopped before the sweep, so no accept in flight can register behind it.
  for (auto& [id, port] : ports) port->stop();
  hang_up_on(manager, [](const Socket& socket) { return socket.listener().has_value(); });
  return ports.size();
}

}  // namespace tcp
