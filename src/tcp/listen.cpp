/*
 * Opens a port as one or two bound sockets and feeds what they accept to the manager. listen binds
 * IPv4, tries IPv6 on the same port, registers the Port under a new id and only then starts an
 * accept loop per socket. Each loop admits peers, announces them and starts their readers until
 * the port stops or the page changes. stop_listening sets the loops' shared flag, shuts the
 * sockets down, hangs up accepted connections and waits for the loops to end.
 */
#include "tcp/listen.hpp"

#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <optional>

#include <fmt/format.h>
#include <asio/experimental/as_tuple.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/v6_only.hpp>
#include <nlohmann/json.hpp>

#include "common/os_error.hpp"
#include "runtime/event.hpp"
#include "tcp/connection.hpp"
#include "tcp/error_text.hpp"

namespace tcp {

namespace {

using asio::ip::tcp;
using namespace std::chrono_literals;
constexpr int kBacklog = 128;

std::string address_text(const tcp::endpoint& endpoint) {
  const auto address = endpoint.address();
  return address.is_v6() ? fmt::format("[{}]:{}", address.to_string(), endpoint.port())
                         : fmt::format("{}:{}", address.to_string(), endpoint.port());
}

// A bound listening socket. Its accept loop alone accepts from it and closes it; a stop shuts
// it down, which wakes the accept in progress.
class Bound {
 public:
  // The handle is read from the member, since the parameter is already moved from; that relies on
  // acceptor_ being declared before descriptor_.
  explicit Bound(tcp::acceptor acceptor) : acceptor_(std::move(acceptor)), descriptor_(acceptor_.native_handle()) {}

  tcp::acceptor& acceptor() { return acceptor_; }

  void wake() {
    std::lock_guard lock(mutex_);
    // Once closed, the descriptor's number may already belong to another socket.
    if (open_) ::shutdown(descriptor_, SHUT_RDWR);
  }

  void close() {
    std::lock_guard lock(mutex_);
    open_ = false;
    asio::error_code ignored;
    acceptor_.close(ignored);
  }

 private:
  tcp::acceptor acceptor_;
  const int descriptor_;
  std::mutex mutex_;
  bool open_ = true;  // guarded by mutex_
};

class Port final : public Listener {
 public:
  // Keeps bound_ and ended_ the same length, so one index names a socket and its event. Adds have
  // to come before start, which walks both.
  void add(std::shared_ptr<Bound> bound) {
    bound_.push_back(std::move(bound));
    ended_.push_back(std::make_shared<runtime::Event>());
  }

  // The flag is set before the sockets are woken, so a loop that wakes finds it set and ends
  // instead of retrying the failed accept.
  void stop() override {
    *stopped_ = true;
    for (const auto& bound : bound_) bound->wake();
  }

  runtime::Task<void> ended() override {
    for (const auto& ended : ended_) co_await ended->wait();
  }

  // Each loop holds shared pointers to what it uses and nothing of the Port itself, so the Port
  // may be dropped while its loops are still finishing.
  void start(std::shared_ptr<TcpManager> manager, common::EventSink emit, std::uint32_t id, std::uint64_t snapshot) {
    for (std::size_t i = 0; i < bound_.size(); ++i) {
      runtime::spawn(accept_loop(stopped_, bound_[i], ended_[i], manager, emit, id, snapshot));
    }
  }

 private:
  static runtime::Task<void> accept_loop(std::shared_ptr<const std::atomic<bool>> stopped, std::shared_ptr<Bound> bound,
                                         std::shared_ptr<runtime::Event> ended, std::shared_ptr<TcpManager> manager,
                                         common::EventSink emit, std::uint32_t id, std::uint64_t snapshot);

  std::shared_ptr<std::atomic<bool>> stopped_ = std::make_shared<std::atomic<bool>>(false);
  std::vector<std::shared_ptr<Bound>> bound_;
  std::vector<std::shared_ptr<runtime::Event>> ended_;
};

runtime::Task<void> Port::accept_loop(std::shared_ptr<const std::atomic<bool>> stopped, std::shared_ptr<Bound> bound,
                                      std::shared_ptr<runtime::Event> ended, std::shared_ptr<TcpManager> manager,
                                      common::EventSink emit, std::uint32_t id, std::uint64_t snapshot) {
  while (!*stopped) {
    auto [error, peer] = co_await bound->acceptor().async_accept(asio::experimental::as_tuple(asio::use_awaitable));
    if (*stopped) break;
    if (error) {
      // An accept that keeps failing, such as when the process is out of descriptors, would spin
      // without this pause.
      co_await runtime::sleep(100ms);
      continue;
    }
    asio::error_code ignored;
    peer.set_option(tcp::no_delay(true), ignored);
    const std::string peer_text = address_text(peer.remote_endpoint(ignored));
    const std::uint32_t socket_id = manager->next_id();
    auto connection = Connection::split(std::move(peer), id);
    if (!connection) continue;
    // The stop flag is checked again under the manager's lock, so a stop that lands after the
    // check above still keeps this peer out.
    auto admitted = manager->add_socket(snapshot, socket_id, *connection, stopped.get());
    if (admitted == TcpManager::Admission::PageChanged) break;
    // A seventeenth peer is closed at once; the port takes peers again when a place frees.
    if (admitted == TcpManager::Admission::PortFull) continue;
    // Announced after the socket is in the table, so its id already works, and before the reader
    // starts, so "tcp-data" cannot come ahead of "tcp-accepted".
    emit("tcp-accepted", {{"listener", id}, {"id", socket_id}, {"peer", peer_text}});
    Connection::start_reading(*connection, manager, emit, socket_id);
  }
  bound->close();
  ended->set();
}

// Opens, binds and listens with address reuse; gives the system's error code of the failed step.
std::expected<tcp::acceptor, asio::error_code> bind_listening(const tcp::endpoint& endpoint) {
  auto executor = runtime::Runtime::global().executor();
  tcp::acceptor acceptor(executor);
  asio::error_code error;
  acceptor.open(endpoint.protocol(), error);
  // Without it, IPv6's wildcard would also claim the port's IPv4 side, which IPv4 already has.
  if (!error && endpoint.address().is_v6()) acceptor.set_option(asio::ip::v6_only(true), error);
  if (!error) acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  if (!error) acceptor.bind(endpoint, error);
  if (!error) acceptor.listen(kBacklog, error);
  if (error) return std::unexpected(error);
  return acceptor;
}

}  // namespace

runtime::Task<common::Result<Listening>> listen(std::shared_ptr<TcpManager> manager, common::EventSink emit,
                                                std::uint16_t port, bool network) {
  // Taken before the port is opened, so add_listener notices a page load that happens meanwhile.
  const std::uint64_t snapshot = manager->generation();
  const auto v4 = network ? asio::ip::address(asio::ip::address_v4::any()) : asio::ip::address_v4::loopback();
  auto first = bind_listening({v4, port});
  if (!first) {
    const auto& error = first.error();
    if (error == asio::error::access_denied || error.value() == EPERM) {
      co_return std::unexpected(fmt::format("this system does not let the app listen on port {}", port));
    }
    if (error == asio::error::address_in_use) {
      co_return std::unexpected(fmt::format("port {} is in use by another program", port));
    }
    co_return std::unexpected(fmt::format("could not listen on port {}: {}", port, error_text(error)));
  }
  asio::error_code error;
  // For port 0 the system has picked a number, and the IPv6 socket must use the same one: if IPv4
  // got 40123, IPv6 tries 40123 too.
  const auto local = first->local_endpoint(error);
  if (error) co_return std::unexpected(fmt::format("could not listen: {}", error_text(error)));

  auto record = std::make_shared<Port>();
  Listening answer{0, local.port(), {address_text(local)}};
  record->add(std::make_shared<Bound>(std::move(*first)));
  const auto v6 = network ? asio::ip::address(asio::ip::address_v6::any()) : asio::ip::address_v6::loopback();
  // IPv6 is a bonus: a system without it still listens on IPv4.
  if (auto second = bind_listening({v6, answer.port})) {
    const auto bound = second->local_endpoint(error);
    if (!error) answer.addresses.push_back(address_text(bound));
    record->add(std::make_shared<Bound>(std::move(*second)));
  }

  answer.id = manager->next_id();
  // On refusal the record is the sole owner of the bound sockets, so returning closes them.
  if (!manager->add_listener(snapshot, answer.id, record)) {
    co_return std::unexpected(std::string("the window loaded another page while the port was being opened"));
  }
  record->start(manager, std::move(emit), answer.id, snapshot);
  co_return answer;
}

runtime::Task<void> stop_listening(std::shared_ptr<TcpManager> manager, std::uint32_t id) {
  auto port = manager->take_listener(id);
  if (!port) co_return;
  port->stop();
  // The flag is up before this sweep: an accept in flight is either in the table already and hung
  // up here, or finds the flag in add_socket and is refused.
  hang_up_on(*manager, [id](const Socket& socket) { return socket.listener() == id; });
  co_await port->ended();
}

}  // namespace tcp
