#pragma once
// Plain blocking sockets on the loopback addresses: the peers and servers the TCP commands
// talk to in tests.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tcp::test {

struct Fd {
  explicit Fd(int fd = -1) : fd(fd) {}
  Fd(Fd&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd, other.fd);
    return *this;
  }
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int fd;
};

inline sockaddr_storage address_of(const std::string& ip, std::uint16_t port, socklen_t& length) {
  sockaddr_storage storage{};
  if (ip.find(':') == std::string::npos) {
    auto* a = reinterpret_cast<sockaddr_in*>(&storage);
    a->sin_family = AF_INET;
    a->sin_port = htons(port);
    ::inet_pton(AF_INET, ip.c_str(), &a->sin_addr);
    length = sizeof(sockaddr_in);
  } else {
    auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(port);
    ::inet_pton(AF_INET6, ip.c_str(), &a->sin6_addr);
    length = sizeof(sockaddr_in6);
  }
  return storage;
}

inline std::uint16_t port_of(int fd) {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length);
  return ntohs(storage.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&storage)->sin_port
                                            : reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
}

// A listening socket on `ip` (port 0: any free one).
inline Fd listening(const std::string& ip, std::uint16_t port = 0, int backlog = 16) {
  socklen_t length;
  auto address = address_of(ip, port, length);
  Fd s(::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  EXPECT_EQ(::bind(s.fd, reinterpret_cast<sockaddr*>(&address), length), 0) << ip << " " << port;
  EXPECT_EQ(::listen(s.fd, backlog), 0);
  return s;
}

// A port that refuses connections: bound once, then closed.
inline std::uint16_t refusing_port(const std::string& ip) {
  Fd s = listening(ip);
  return port_of(s.fd);
}

inline Fd connected(const std::string& ip, std::uint16_t port) {
  socklen_t length;
  auto address = address_of(ip, port, length);
  Fd s(::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  EXPECT_EQ(::connect(s.fd, reinterpret_cast<sockaddr*>(&address), length), 0) << ip << " " << port;
  return s;
}

// A server whose accept queue is full: a further connect gets no answer and waits.
struct Unanswering {
  Unanswering() : server(listening("127.0.0.1", 0, 0)), filler(connected("127.0.0.1", port_of(server.fd))) {
    // A listening socket reads as ready once its queue holds the first connection.
    pollfd p{server.fd, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, -1), 1);
  }
  std::uint16_t port() const { return port_of(server.fd); }
  Fd server;
  Fd filler;
};

inline void send_all(int fd, const std::vector<std::uint8_t>& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    ASSERT_GT(n, 0);
    sent += static_cast<std::size_t>(n);
  }
}

// Reads until `count` bytes came or the peer closed.
inline std::vector<std::uint8_t> receive(int fd, std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  std::size_t got = 0;
  while (got < count) {
    const ssize_t n = ::recv(fd, bytes.data() + got, count - got, 0);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

}  // namespace tcp::test
