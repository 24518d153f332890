#pragma once
// One open TCP connection split into halves: the reader task alone reads, writes take turns
// under a task lock, and each half is its own descriptor of the one socket, so reading and
// writing go on at the same time. The socket closes when both halves are gone.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include <asio/ip/tcp.hpp>

#include "common/event_sink.hpp"
#include "common/result.hpp"
#include "runtime/async_mutex.hpp"
#include "tcp/manager.hpp"

namespace tcp {

class Connection final : public Socket {
 public:
  // Fails with the system's text when the socket cannot be split.
  static common::Result<std::shared_ptr<Connection>> split(asio::ip::tcp::socket stream,
                                                           std::optional<std::uint32_t> listener);

  void hang_up() override;

  // Writes every byte before the next write starts. Fails with "write failed: {}".
  runtime::Task<common::Result<void>> write_all(std::vector<std::uint8_t> bytes);

  // Starts the reader task: "tcp-data" for each read of up to 8192 bytes, then, once the peer
  // or a hang-up ends the connection, the id out of the table and one "tcp-closed".
  static void start_reading(std::shared_ptr<Connection> connection, std::shared_ptr<TcpManager> manager,
                            common::EventSink emit, std::uint32_t id);

  Connection(asio::ip::tcp::socket reader, asio::ip::tcp::socket writer, std::optional<std::uint32_t> listener);

 private:
  static runtime::Task<void> read_loop(std::shared_ptr<Connection> self, std::shared_ptr<TcpManager> manager,
                                       common::EventSink emit, std::uint32_t id);

  asio::ip::tcp::socket reader_;  // the reader task's alone
  asio::ip::tcp::socket writer_;  // under write_lock_
  runtime::AsyncMutex write_lock_;
  const int descriptor_;  // the writer's, for shutting the socket down from any thread
  std::atomic<bool> hung_up_{false};
};

}  // namespace tcp
