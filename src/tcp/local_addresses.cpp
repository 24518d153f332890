/*
 * Asks the routing table for the source address towards four targets and keeps the distinct,
 * usable ones. local_addresses calls source_towards once per target, which opens and closes its
 * own socket, so no state is shared; a target without a route is skipped.
 */
#include "tcp/local_addresses.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

namespace tcp {

namespace {

// Connecting a UDP socket only asks the routing table which source address it would use.
std::optional<in_addr> source_towards(const char* target) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  std::optional<in_addr> found;
  sockaddr_in any{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {INADDR_ANY}, .sin_zero = {}};
  sockaddr_in to{.sin_family = AF_INET, .sin_port = htons(9), .sin_addr = {}, .sin_zero = {}};
  ::inet_pton(AF_INET, target, &to.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0) {
    int connected;
    do connected = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
    while (connected != 0 && errno == EINTR);
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (connected == 0 && ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0) found = local.sin_addr;
  }
  ::close(fd);
  return found;
}

}  // namespace

std::vector<std::string> local_addresses() {
  std::vector<std::string> addresses;
  for (const char* target : {"8.8.8.8", "192.168.255.255", "10.255.255.255", "172.31.255.255"}) {
    auto address = source_towards(target);
    if (!address) continue;
    const std::uint32_t host_order = ntohl(address->s_addr);
    if (host_order == 0 || host_order >> 24 == 127) continue;
    char text[INET_ADDRSTRLEN];
    ::inet_ntop(AF_INET, &*address, text, sizeof text);
    // Several targets often leave by the same interface: with one default route, all four give the
    // same address and it is listed once.
    if (std::ranges::find(addresses, text) == addresses.end()) addresses.emplace_back(text);
  }
  return addresses;
}

}  // namespace tcp
