#include "tcp/manager.hpp"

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

std::size_t hang_up_on(TcpManager& manager, const std::function<bool(const Socket&)>& filter) {
  std::vector<std::shared_ptr<Socket>> removed;
  {
    std::lock_guard lock(manager.sockets_mutex);
    for (auto it = manager.sockets.begin(); it != manager.sockets.end();) {
      if (filter(*it->second)) {
        removed.push_back(it->second);
        it = manager.sockets.erase(it);
      } else {
        ++it;
      }
    }
  }
  std::size_t count = removed.size();
  let_go(std::move(removed));
  return count;
}

std::size_t close_all(TcpManager& manager) {
  std::vector<std::shared_ptr<Socket>> removed;
  {
    std::lock_guard lock(manager.sockets_mutex);
    ++manager.generation;
    for (auto& [id, socket] : manager.sockets) removed.push_back(socket);
    manager.sockets.clear();
  }
  std::size_t count = removed.size();
  let_go(std::move(removed));
  return count;
}

std::size_t stop_listening_all(TcpManager& manager) {
  std::map<std::uint32_t, std::shared_ptr<Listener>> ports;
  {
    std::lock_guard lock(manager.listeners_mutex);
    ports.swap(manager.listeners);
  }
  for (auto& [id, port] : ports) {
    if (port->stop) port->stop();
  }
  hang_up_on(manager, [&](const Socket& socket) { return socket.listener && ports.contains(*socket.listener); });
  return ports.size();
}

}  // namespace tcp
