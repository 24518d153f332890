#pragma once
// A TCP connection to a host the page names, made within one time limit that covers the name
// lookup and every attempt.

#include <cstdint>
#include <string>
#include <vector>

#include <asio/ip/tcp.hpp>

#include "common/result.hpp"
#include "runtime/runtime.hpp"

namespace tcp {

// An IP address literal (IPv6 without brackets) is used as it is; any other name is looked up
// on the blocking pool. Fails with "could not resolve {}: {}", "could not resolve {}", "timed
// out after {} ms", "connection refused", the last attempt's system error, "connection failed"
// or "failed to set TCP_NODELAY: {}". A time limit of 0 counts as 1 ms.
runtime::Task<common::Result<asio::ip::tcp::socket>> open_stream(std::string host, std::uint16_t port,
                                                                 std::uint64_t timeout_ms);

// IPv4 addresses first, each family in the resolver's order.
void ipv4_first(std::vector<asio::ip::tcp::endpoint>& endpoints);

}  // namespace tcp
