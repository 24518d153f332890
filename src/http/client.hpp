#pragma once
// The host's HTTP client over libcurl: one request at a time per call, blocking, so callers run
// it on the run time's blocking pool. By default only https is spoken, redirects included.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Options {
  std::chrono::milliseconds timeout{0};          // the whole request, answer included; 0: none
  std::chrono::milliseconds connect_timeout{0};  // setting up the connection; 0: curl's own
  std::string user_agent;                        // empty: no User-Agent header
  std::filesystem::path ca_file;                 // PEM bundle to trust instead of the system's
  bool https_only = true;                        // also for every redirect
};

// Called as the answer arrives; returning false stops the request.
using Progress = std::function<bool(std::uint64_t received, std::optional<std::uint64_t> total)>;

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;                  // sent in this order
  std::optional<std::string> body;  // none: no body at all
  Progress progress;
  // The most body bytes taken: an answer that announces more, or sends more, stops the request
  // as TooLarge before the excess is read, so a body cannot fill the memory. None: no limit.
  std::optional<std::uint64_t> limit = {};
  // An answer whose final status is outside 200-299 comes back with its head alone: its body is
  // never read and no progress is reported for it.
  bool success_body_only = false;
  // Raised from another thread, it ends the request within about a second (curl looks at it
  // about once a second while it waits) as Failure::Stopped.
  const std::atomic<bool>* stop = nullptr;
};

struct Response {
  unsigned status = 0;
  Headers headers;  // of the final answer after redirects, names as the server wrote them
  std::string body;
};

enum class Failure {
  TimedOut,         // a time limit of the client ran out
  CouldNotConnect,  // name lookup or connection failed
  Stopped,          // the progress callback or the request's stop flag said stop
  TooLarge,         // the body passed the request's limit
  Other,
};

struct Error {
  Failure failure = Failure::Other;
  std::string text;  // curl's description
  std::string url;   // the address asked, so callers can keep it out of their texts
};

class Client {
 public:
  // Fails with curl's text when the library cannot be set up.
  static std::expected<Client, std::string> build(Options options);

  const Options& options() const { return options_; }

  // Any status is an answer; only transport failures are errors.
  std::expected<Response, Error> send(const Request& request) const;

 private:
  explicit Client(Options options) : options_(std::move(options)) {}
  Options options_;
};

// The Content-Length of an answer, when it carries a valid one.
std::optional<std::uint64_t> announced_length(const Headers& headers);

// The User-Agent of the host's clients for the service: "PellucorDesktop/{version}".
std::string user_agent(std::string_view version);

}  // namespace http
