/*
 * Runs one TCP connection through two socket objects on the same link, one for reading and one for
 * writing. split makes the pair, and start_reading spawns the loop that sends incoming bytes to
 * the page as events. Writes take turns on a lock. hang_up shuts the link down, which also ends
 * the loop; the loop then takes the id out of the manager and reports the close.
 */
#include "tcp/connection.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include <fmt/format.h>
#include <asio/experimental/as_tuple.hpp>
#include <asio/write.hpp>

#include "common/base64.hpp"
#include "common/os_error.hpp"
#include "tcp/error_text.hpp"

namespace tcp {

namespace {
constexpr std::size_t kReadSize = 8192;
constexpr auto kAsTuple = asio::experimental::as_tuple(asio::use_awaitable);
}  // namespace

// The descriptor is read from the member writer_, since the parameter has been moved from; writer_
// must therefore be declared before descriptor_.
Connection::Connection(asio::ip::tcp::socket reader, asio::ip::tcp::socket writer,
                       std::optional<std::uint32_t> listener)
    : Socket(listener), reader_(std::move(reader)), writer_(std::move(writer)), descriptor_(writer_.native_handle()) {}

common::Result<std::shared_ptr<Connection>> Connection::split(asio::ip::tcp::socket stream,
                                                              std::optional<std::uint32_t> listener) {
  // The duplicate refers to the same connection, so a shutdown through either descriptor affects
  // both. CLOEXEC keeps it from programs this process starts.
  const int copy = ::fcntl(stream.native_handle(), F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return std::unexpected(common::os_error(errno));
  asio::error_code error;
  asio::ip::tcp::socket writer(stream.get_executor());
  writer.assign(stream.local_endpoint(error).protocol(), copy, error);
  // The writer owns the duplicate only once assign succeeds; until then it has to be closed by
  // hand.
  if (error) {
    ::close(copy);
    return std::unexpected(error_text(error));
  }
  return std::make_shared<Connection>(std::move(stream), std::move(writer), listener);
}

void Connection::hang_up() {
  // Set before the shutdown, so that the reader it wakes sees a hang-up and reports no error.
  hung_up_ = true;
  // Wakes the reader (its next read ends at once) and fails a write that waits for the peer.
  ::shutdown(descriptor_, SHUT_RDWR);
}

runtime::Task<common::Result<void>> Connection::write_all(std::vector<std::uint8_t> bytes) {
  // Held until the function returns, so the bytes of two writes cannot mix on the wire. An empty
  // write waits for its turn as well.
  auto turn = co_await write_lock_.lock();
  if (bytes.empty()) co_return common::Result<void>{};
  auto [error, written] = co_await asio::async_write(writer_, asio::buffer(bytes), kAsTuple);
  if (error) co_return std::unexpected(fmt::format("write failed: {}", error_text(error)));
  if (written < bytes.size()) co_return std::unexpected(std::string("write failed: write zero"));
  co_return common::Result<void>{};
}

void Connection::start_reading(std::shared_ptr<Connection> connection, std::shared_ptr<TcpManager> manager,
                               common::EventSink emit, std::uint32_t id) {
  runtime::spawn(read_loop(std::move(connection), std::move(manager), std::move(emit), id));
}

runtime::Task<void> Connection::read_loop(std::shared_ptr<Connection> self, std::shared_ptr<TcpManager> manager,
                                          common::EventSink emit, std::uint32_t id) {
  // Each event carries at most 8192 bytes, in stream order; the pieces need not match the peer's
  // writes.
  std::array<std::uint8_t, kReadSize> buffer;
  nlohmann::ordered_json reason = nullptr;
  while (!self->hung_up_) {
    auto [error, n] = co_await self->reader_.async_read_some(asio::buffer(buffer), kAsTuple);
    // A hang-up ends the link without an error, whatever the read gave meanwhile.
    if (self->hung_up_ || error == asio::error::eof) break;
    if (error) {
      reason = error_text(error);
      break;
    }
    emit("tcp-data", {{"id", id}, {"data", common::base64_encode(std::span(buffer.data(), n))}});
  }
  // The id is removed before the event goes out, so a page that reacts to "tcp-closed" no longer
  // finds the socket open. After tcp_close the entry is already gone and this changes nothing. The
  // error stays null for a hang-up or the peer's normal end.
  manager->take_socket(id);
  emit("tcp-closed", {{"id", id}, {"error", reason}});
}

}  // namespace tcp
