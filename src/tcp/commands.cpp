/*
 * Carries out the page's TCP commands on the shared TcpManager and turns each result into JSON or
 * an error text. A connect opens the stream, registers it under a new id and only then starts
 * reading; writes and closes find the socket again by that id. The coroutines take their
 * parameters by value because they still use them after being suspended.
 */
#include "tcp/commands.hpp"

#include <fmt/format.h>

#include "common/base64.hpp"
#include "tcp/connect.hpp"
#include "tcp/connection.hpp"
#include "tcp/listen.hpp"
#include "tcp/local_addresses.hpp"

namespace tcp {

runtime::Task<Answer> tcp_connect(std::shared_ptr<TcpManager> manager, common::EventSink emit, std::string host,
                                  std::uint16_t port, std::uint64_t timeout_ms) {
  // Taken before the first wait, so that add_socket can tell whether the page changed while the
  // connection was being made.
  const std::uint64_t snapshot = manager->generation();
  auto stream = co_await open_stream(std::move(host), port, timeout_ms);
  if (!stream) co_return std::unexpected(stream.error());
  const std::uint32_t id = manager->next_id();
  auto connection = Connection::split(std::move(*stream), std::nullopt);
  if (!connection) co_return std::unexpected(connection.error());
  if (manager->add_socket(snapshot, id, *connection) != TcpManager::Admission::Added) {
    co_return std::unexpected(std::string("the window loaded another page while the connection was being made"));
  }
  // Reading starts only after registration: the read loop removes the id when it ends, and a link
  // that closed at once could otherwise be removed before it was added.
  Connection::start_reading(*connection, manager, std::move(emit), id);
  co_return id;
}

runtime::Task<Answer> tcp_write(std::shared_ptr<TcpManager> manager, std::uint32_t id, std::string data) {
  auto bytes = common::base64_decode(data);
  if (!bytes) co_return std::unexpected(bytes.error());
  // The cast gives null both for an unknown id and for a socket that is not a Connection. The
  // shared pointer keeps the connection alive during the write even if a close takes it out of the
  // manager.
  auto connection = std::dynamic_pointer_cast<Connection>(manager->socket(id));
  if (!connection) co_return std::unexpected(fmt::format("socket {} is not open", id));
  auto written = co_await connection->write_all(std::move(*bytes));
  if (!written) co_return std::unexpected(written.error());
  co_return nullptr;
}

runtime::Task<Answer> tcp_close(std::shared_ptr<TcpManager> manager, std::uint32_t id) {
  if (auto socket = manager->take_socket(id)) socket->hang_up();
  co_return nullptr;
}

runtime::Task<Answer> tcp_listen(std::shared_ptr<TcpManager> manager, common::EventSink emit, std::uint16_t port,
                                 bool network) {
  auto listening = co_await listen(std::move(manager), std::move(emit), port, network);
  if (!listening) co_return std::unexpected(listening.error());
  nlohmann::ordered_json answer;
  answer["id"] = listening->id;
  answer["port"] = listening->port;
  answer["addresses"] = listening->addresses;
  co_return answer;
}

runtime::Task<Answer> tcp_unlisten(std::shared_ptr<TcpManager> manager, std::uint32_t id) {
  co_await stop_listening(std::move(manager), id);
  co_return nullptr;
}

Answer tcp_local_addresses() { return nlohmann::ordered_json(local_addresses()); }

}  // namespace tcp
