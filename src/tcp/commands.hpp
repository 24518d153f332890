#pragma once
// Bodies of the TCP commands that the dispatcher routes. Bytes travel as Base64 both ways.

#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "common/event_sink.hpp"
#include "common/result.hpp"
#include "runtime/runtime.hpp"
#include "tcp/manager.hpp"

namespace tcp {

using Answer = common::Result<nlohmann::ordered_json>;

// The new socket's id; its bytes arrive as "tcp-data" and its end as one "tcp-closed".
runtime::Task<Answer> tcp_connect(std::shared_ptr<TcpManager> manager, common::EventSink emit, std::string host,
                                  std::uint16_t port, std::uint64_t timeout_ms);
// Null once every byte is written; "socket {} is not open", "write failed: {}" or the Base64
// decoder's text (checked first).
runtime::Task<Answer> tcp_write(std::shared_ptr<TcpManager> manager, std::uint32_t id, std::string data);
// Null, also for an id that is not open.
runtime::Task<Answer> tcp_close(std::shared_ptr<TcpManager> manager, std::uint32_t id);
// {id, port, addresses}; accepted peers arrive as "tcp-accepted".
runtime::Task<Answer> tcp_listen(std::shared_ptr<TcpManager> manager, common::EventSink emit, std::uint16_t port,
                                 bool network);
// Null once the port's listening sockets are closed, also for an id that is not open.
runtime::Task<Answer> tcp_unlisten(std::shared_ptr<TcpManager> manager, std::uint32_t id);
// This computer's IPv4 addresses, an array of texts.
Answer tcp_local_addresses();

}  // namespace tcp
