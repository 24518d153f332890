#pragma once
// One HTTP request and its answer, without following redirects: the caller decides about
// every hop itself. The request goes out with exactly the headers it names, apart from Host,
// Content-Length and the User-Agent default; curl's own Accept, Expect and Content-Type
// defaults stay out. Blocking: callers run it on the run time's blocking pool.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "http/client.hpp"
#include "http/connection.hpp"

namespace http {

struct ExchangeOptions {
  using BeforeBody = std::function<std::optional<std::string>(std::optional<std::uint64_t> announced)>;

  Connection connection;
  std::chrono::milliseconds timeout{0};  // the whole exchange; 0: none
  std::string user_agent;                // empty: none unless the request names one
  // The most body bytes taken: an answer that announces more, or sends more, ends the exchange
  // before the excess is read, so a body cannot fill the memory. None: no limit.
  std::optional<std::uint64_t> limit = {};
  // Raised from another thread, it ends the exchange within about a second (curl looks at it
  // about once a second while it waits), failing with "stopped".
  const std::atomic<bool>* stop = nullptr;
  // Called once the final answer's head has ended and before any of its body is read, with the
  // length the head announced (none when it announced none), unless no body is to be read: a
  // text ends the exchange there with that failure, the body unread. It may block; the server
  // waits meanwhile.
  BeforeBody before_body = {};
};

struct Exchange {
  std::string method;  // a token; HEAD asks for the head alone
  std::string url;
  Headers headers;                  // in this order
  std::optional<std::string> body;  // none: no body at all, not even an empty one
};

struct ExchangeFailure {
  bool answered = false;  // the answer's head had arrived: reading its body failed
  std::string text;       // "it is larger than {limit} bytes" for a body over the limit
};

// Any status is an answer. Headers are the final answer's (never those of an interim 1xx),
// in the server's order, names as it wrote them and values without surrounding white space.
// A method that is not a token or a header that header_fault refuses fails before anything
// is sent.
std::expected<Response, ExchangeFailure> exchange(const ExchangeOptions& options, const Exchange& request);

}  // namespace http
