#pragma once
// A loopback HTTPS (or plain HTTP) server for tests: Debian's python3 with a certificate from a
// CA made in the test. Only clients given ca_file() trust it.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace test_support {

struct Route {
  unsigned status = 200;
  std::string body = {};  // bytes, sent as they are
  std::vector<std::pair<std::string, std::string>> headers = {};
  double delay_seconds = 0;  // before the answer's head
  bool no_length = false;    // no Content-Length: the body ends with the connection
  std::uint64_t filler = 0;  // this many bytes of "x" after `body`
  std::string gate = {};     // when set, the body stops after `gate_after` bytes until open_gate
  std::uint64_t gate_after = 0;
};

struct LoggedRequest {
  std::string method;
  std::string path;  // with its query
  nlohmann::json headers;  // names in lower case
  std::string body = {};
  std::vector<std::pair<std::string, std::string>> header_list = {};  // as sent, repeats included
};

struct ServerSetup {
  bool ipv6 = false;               // listen on [::1] instead of 127.0.0.1
  std::vector<std::string> names;  // more DNS names for the certificate, wildcards allowed
};

class FeedServer {
 public:
  enum class Scheme { Https, Http };
  explicit FeedServer(Scheme scheme = Scheme::Https, ServerSetup setup = {});
  ~FeedServer();
  FeedServer(const FeedServer&) = delete;
  FeedServer& operator=(const FeedServer&) = delete;

  // "https://127.0.0.1:{port}" (or http, or [::1]), without a trailing slash.
  std::string base() const;
  std::string url(const std::string& path) const { return base() + path; }
  unsigned port() const { return port_; }
  // The PEM file of the CA that signed the server's certificate.
  const std::filesystem::path& ca_file() const { return ca_file_; }

  // The answer for a path: an exact match with the query first, else the path without it.
  void route(const std::string& path, Route route);
  void clear_routes();

  // Lets the bodies held at the gate of this name go on.
  void open_gate(const std::string& name) const;

  std::vector<LoggedRequest> requests() const;
  void forget_requests();

  // Waits until the server has ended its answer to `path` (with its query) and says whether the
  // whole body went out: false when the client closed the connection first. Throws after a
  // minute without that answer.
  bool sent_whole_body(const std::string& path) const;

 private:
  void write_routes() const;

  std::filesystem::path folder_;
  std::filesystem::path ca_file_;
  nlohmann::json routes_ = nlohmann::json::object();
  std::string base_;
  unsigned port_ = 0;
  pid_t pid_ = -1;
};

// A loopback port where nothing listens (bound and closed again).
unsigned closed_port();

}  // namespace test_support
