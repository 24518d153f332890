/*
 * Opens a TCP stream to a host within a single deadline. A literal address skips the resolver;
 * other names go through look_up_by, which runs the blocking look_up on the pool and races it
 * against a timer. open_stream then tries the endpoints one after another, IPv4 first, and returns
 * the first that connects. If none does, the last attempt's error decides the message.
 */
#include "tcp/connect.hpp"

#include <netdb.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>

#include <fmt/format.h>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/steady_timer.hpp>

#include "common/os_error.hpp"
#include "tcp/error_text.hpp"

namespace tcp {

namespace {

using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;
using Endpoints = std::vector<tcp::endpoint>;
// Errors come back as values instead of exceptions. The || operator waits for the first operation
// that does not throw, so a refused connect ends the race at once instead of leaving it to run
// until the timer.
constexpr auto kAsTuple = asio::experimental::as_tuple(asio::use_awaitable);

std::optional<asio::ip::address> literal(const std::string& host) {
  // A scope ("fe80::1%eth0") is for the resolver to read.
  if (host.find('%') != std::string::npos) return std::nullopt;
  asio::error_code error;
  auto v4 = asio::ip::make_address_v4(host, error);
  if (!error) return v4;
  auto v6 = asio::ip::make_address_v6(host, error);
  if (!error) return v6;
  return std::nullopt;
}

// The system resolver; blocks.
common::Result<Endpoints> look_up(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type the resolver may list each address once per type, and the same endpoint
  // would be tried repeatedly.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int code = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (code != 0) {
    // EAI_SYSTEM means the real cause is in errno; the other codes have their own text.
    const std::string cause = code == EAI_SYSTEM ? common::os_error(errno) : ::gai_strerror(code);
    return std::unexpected(fmt::format("could not resolve {}: failed to lookup address information: {}", host, cause));
  }
  Endpoints endpoints;
  for (addrinfo* a = found; a; a = a->ai_next) {
    // The endpoint's storage is meant for these two families, so others are skipped before the raw
    // copy. The copied address already holds the port, which was given to getaddrinfo.
    if (a->ai_family != AF_INET && a->ai_family != AF_INET6) continue;
    tcp::endpoint endpoint;
    std::memcpy(endpoint.data(), a->ai_addr, a->ai_addrlen);
    endpoint.resize(a->ai_addrlen);
    endpoints.push_back(endpoint);
  }
  ::freeaddrinfo(found);
  if (endpoints.empty()) return std::unexpected(fmt::format("could not resolve {}", host));
  return endpoints;
}

// Looks the name up on the blocking pool; nothing when the deadline comes first (the lookup
// then finishes on its own and its answer is dropped).
runtime::Task<std::optional<common::Result<Endpoints>>> look_up_by(const std::string& host, std::uint16_t port,
                                                                   Clock::time_point deadline) {
  using Channel = asio::experimental::concurrent_channel<void(asio::error_code, common::Result<Endpoints>)>;
  auto executor = co_await asio::this_coro::executor;
  // Room for one answer lets try_send succeed even when nobody is receiving yet. The channel is
  // shared, and the job copies host and port, because the lookup can outlive this coroutine once
  // the deadline has passed.
  auto answer = std::make_shared<Channel>(executor, 1);
  runtime::Runtime::global().blocking().post(
      [answer, host, port] { answer->try_send(asio::error_code{}, look_up(host, port)); });
  asio::steady_timer timer(executor, deadline);
  auto first = co_await (answer->async_receive(kAsTuple) || timer.async_wait(kAsTuple));
  if (first.index() == 1) co_return std::nullopt;
  co_return std::get<1>(std::move(std::get<0>(first)));
}

}  // namespace

void ipv4_first(Endpoints& endpoints) {
  // The partition has to be stable to keep the resolver's preference: v6a, v4a, v6b, v4b becomes
  // v4a, v4b, v6a, v6b.
  std::stable_partition(endpoints.begin(), endpoints.end(), [](const auto& e) { return e.address().is_v4(); });
}

runtime::Task<common::Result<tcp::socket>> open_stream(std::string host, std::uint16_t port, std::uint64_t timeout_ms) {
  auto executor = co_await asio::this_coro::executor;
  const auto start = Clock::now();
  const auto limit = std::chrono::milliseconds(std::max<std::uint64_t>(timeout_ms, 1));
  // A fixed point in time, not a fresh limit per step: with 5000 ms and a lookup of 3000 ms, all
  // attempts together have 2000 ms left.
  const auto deadline = start + limit;
  const std::string timed_out = fmt::format("timed out after {} ms", timeout_ms);

  Endpoints endpoints;
  if (auto address = literal(host)) {
    endpoints.emplace_back(*address, port);
  } else {
    auto found = co_await look_up_by(host, port, deadline);
    if (!found) co_return std::unexpected(timed_out);
    if (!*found) co_return std::unexpected(found->error());
    endpoints = std::move(**found);
  }
  ipv4_first(endpoints);

  std::optional<asio::error_code> last_error;
  for (const auto& endpoint : endpoints) {
    if (Clock::now() >= deadline) co_return std::unexpected(timed_out);
    // Every attempt gets a new socket, so nothing of a failed connect carries over to the next
    // address.
    tcp::socket stream(executor);
    asio::steady_timer timer(executor, deadline);
    auto first = co_await (stream.async_connect(endpoint, kAsTuple) || timer.async_wait(kAsTuple));
    // Index 1 is the timer. The deadline is shared, so running out ends the whole call and no
    // further address is tried.
    if (first.index() == 1) co_return std::unexpected(timed_out);
    if (auto [error] = std::get<0>(first); error) {
      last_error = error;
      continue;
    }
    asio::error_code error;
    stream.set_option(tcp::no_delay(true), error);
    if (error) co_return std::unexpected(fmt::format("failed to set TCP_NODELAY: {}", error_text(error)));
    co_return std::move(stream);
  }
  // Reached without an error only if there was no endpoint to try.
  if (!last_error) co_return std::unexpected(std::string("connection failed"));
  if (*last_error == asio::error::connection_refused) co_return std::unexpected(std::string("connection refused"));
  co_return std::unexpected(error_text(*last_error));
}

}  // namespace tcp
