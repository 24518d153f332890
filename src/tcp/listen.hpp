#pragma once
// Listening ports for the page: the IPv4 socket and, when it binds, an IPv6 socket on the same
// port, each with an accept loop that registers what it accepts as an ordinary socket.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/event_sink.hpp"
#include "common/result.hpp"
#include "runtime/runtime.hpp"
#include "tcp/manager.hpp"

namespace tcp {

struct Listening {
  std::uint32_t id;
  std::uint16_t port;                  // the one bound (the system's choice for 0)
  std::vector<std::string> addresses;  // "127.0.0.1:4000", "[::1]:4000"
};

// `network` listens on every interface, else on loopback only. Fails with "this system does
// not let the app listen on port {}", "port {} is in use by another program", "could not listen
// on port {}: {}", "could not listen: {}" or "the window loaded another page while the port was
// being opened".
runtime::Task<common::Result<Listening>> listen(std::shared_ptr<TcpManager> manager, common::EventSink emit,
                                                std::uint16_t port, bool network);

// Closes the port and the sockets it accepted; resumes once its listening sockets are closed.
// An unknown id does nothing.
runtime::Task<void> stop_listening(std::shared_ptr<TcpManager> manager, std::uint32_t id);

}  // namespace tcp
