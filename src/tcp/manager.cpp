#include "tcp/manager.hpp"

#include <utility>
#include <vector>

#include "runtime/runtime.hpp"

namespace tcp {

namespace {

void let_go(std::vector<std::shared_ptr<Socket>> removed) {
  for (auto& socket : removed) {
    if (socket->close_notice) socket->close_notice();
    if (socket->shut_down_sending) runtime::spawn([socket] { socket->shut_down_sending(); });
  }
}

}  // namespace

void TcpManager::add_socket(std::uint32_t id, std::shared_ptr<Socket> socket) {
  std::lock_guard lock(sockets_mutex_);
  sockets_[id] = std::move(socket);
}

void TcpManager::add_listener(std::uint32_t id, std::shared_ptr<Listener> listener) {
  std::lock_guard lock(listeners_mutex_);
  listeners_[id] = std::move(listener);
}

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
  ++generation_;
  std::vector<std::shared_ptr<Socket>> removed;
  for (auto& [id, socket] : sockets_) removed.push_back(std::move(socket));
  sockets_.clear();
  return removed;
}

std::map<std::uint32_t, std::shared_ptr<Listener>> TcpManager::take_listeners() {
  std::lock_guard lock(listeners_mutex_);
  return std::exchange(listeners_, {});
}

std::uint64_t TcpManager::generation() const {
  std::lock_guard lock(sockets_mutex_);
  return generation_;
}

std::size_t hang_up_on(TcpManager& manager, const std::function<bool(const Socket&)>& filter) {
  std::vector<std::shared_ptr<Socket>> removed = manager.take_sockets_if(filter);
  std::size_t count = removed.size();
  let_go(std::move(removed));
  return count;
}

std::size_t close_all(TcpManager& manager) {
  std::vector<std::shared_ptr<Socket>> removed = manager.new_page();
  std::size_t count = removed.size();
  let_go(std::move(removed));
  return count;
}

std::size_t stop_listening_all(TcpManager& manager) {
  std::map<std::uint32_t, std::shared_ptr<Listener>> ports = manager.take_listeners();
  for (auto& [id, port] : ports) {
    if (port->stop) port->stop();
  }
  hang_up_on(manager, [&](const Socket& socket) { return socket.listener && ports.contains(*socket.listener); });
  return ports.size();
}

}  // namespace tcp
