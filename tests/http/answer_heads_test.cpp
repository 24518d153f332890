// Answer heads are read as libcurl reads them: a head ends at the first line that starts with
// CR or LF, and a 101 answer is final. The checks of the final head (its status, its announced
// length) then run before any of its body is taken, also for heads that end in those odd ways.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "http/download.hpp"
#include "http/exchange.hpp"

namespace {

// A loopback server that answers every request with the same bytes, as they are, and then
// closes its side of the connection.
class RawAnswers {
 public:
  explicit RawAnswers(std::string answer) : answer_(std::move(answer)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      ADD_FAILURE() << "the loopback server could not listen";
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~RawAnswers() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  RawAnswers(const RawAnswers&) = delete;
  RawAnswers& operator=(const RawAnswers&) = delete;

  std::string url() const { return fmt::format("http://127.0.0.1:{}/", port_); }

 private:
  // Waits for `fd` to be readable, looking at the stop flag now and then; false once stopped.
  bool readable(int fd) const {
    while (!stop_) {
      pollfd ready{fd, POLLIN, 0};
      if (::poll(&ready, 1, 100) > 0) return true;
    }
    return false;
  }

  void serve() {
    while (readable(listener_)) {
      const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos && readable(connection)) {
        const ssize_t n = ::read(connection, buffer, sizeof buffer);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
      }
      [[maybe_unused]] auto sent = ::send(connection, answer_.data(), answer_.size(), MSG_NOSIGNAL);
      ::shutdown(connection, SHUT_WR);
      // Until the client has closed: an early close here could reset what was sent.
      while (readable(connection) && ::read(connection, buffer, sizeof buffer) > 0) {
      }
      ::close(connection);
    }
  }

  std::string answer_;
  int listener_ = -1;
  unsigned port_ = 0;
  std::atomic<bool> stop_ = false;
  std::thread thread_;
};

std::string downloaded(const std::string& url, std::optional<std::uint64_t> limit) {
  auto client = *http::Client::build({std::chrono::seconds(30), {}, "", {}, false});
  int pieces = 0;
  auto answer = http::download(client, url, limit, [&](std::uint64_t, std::optional<std::uint64_t>) { ++pieces; });
  if (!answer) return answer.error().failure == http::Failure::TooLarge ? "too large" : answer.error().text;
  return fmt::format("{} {:?} {}", answer->status, answer->body, pieces ? "with progress" : "without progress");
}

std::string exchanged(const std::string& url, std::optional<std::uint64_t> limit) {
  http::ExchangeOptions options;
  options.connection.protocols = "http";
  options.timeout = std::chrono::seconds(30);
  options.limit = limit;
  auto answer = http::exchange(options, {"GET", url, {}, std::nullopt});
  if (!answer) return answer.error().text;
  std::vector<std::string> names;
  for (const auto& [name, value] : answer->headers) names.push_back(name);
  return fmt::format("{} [{}] {:?}", answer->status, fmt::join(names, ", "), answer->body);
}

TEST(HttpAnswerHeads, EndWhereLibcurlEndsThemAndAreCheckedBeforeTheBody) {
  struct Case {
    std::string what;
    std::string answer;
    std::optional<std::uint64_t> limit;
    std::string download;  // a download's answer: status, body and whether progress was reported
    std::string exchange;  // the same answer to a page's request: status, header names and body
  };
  const Case cases[] = {
      {"an error whose head ends at CR and another byte",
       "HTTP/1.1 404 Not Found\r\n\r\x05\nbody", std::nullopt, R"(404 "" without progress)", R"(404 [] "body")"},
      {"a length over the limit whose head ends at a CR without LF",
       "HTTP/1.1 200 OK\r\nContent-Length: 10000000000000000000\r\n\rhello", 10, "too large",
       "it is larger than 10 bytes"},
      {"a header line after the line that starts with CR is body",
       "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\rX-Late: 1\r\n\r\nabc", std::nullopt,
       R"(200 "\r\na" with progress)", R"(200 [Content-Length] "\r\na")"},
      {"101 is a final answer", "HTTP/1.1 101 Switching Protocols\r\nX-Was: 101\r\n\r\nbody", std::nullopt,
       R"(101 "" without progress)", R"(101 [X-Was] "body")"},
      {"an interim answer, then the final one",
       "HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 10,
       R"(200 "ok" with progress)", R"(200 [Content-Length] "ok")"},
  };
  for (const auto& c : cases) {
    RawAnswers server(c.answer);
    EXPECT_EQ(downloaded(server.url(), c.limit), c.download) << c.what;
    EXPECT_EQ(exchanged(server.url(), c.limit), c.exchange) << c.what;
  }
}

}  // namespace
