#pragma once
// The client of the page's requests to the maker's service: one set of settings shared by
// every api_fetch for the life of the process, and the requests under way (a page load ends
// them all, waiting or sent).

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "api/request.hpp"
#include "common/call_bytes.hpp"
#include "http/client.hpp"
#include "runtime/turns.hpp"

namespace api {

// The domain of the maker's service, in lower case: a build setting.
std::string_view service_domain();

// The largest body api_fetch takes from one answer, redirects included (16 MiB), far beyond
// what a JSON service sends: a longer one is refused while it arrives, so that no answer can
// fill the memory.
inline constexpr std::uint64_t kLargestAnswer = 16'777'216;

// The most requests sent at once; the others wait their turn in the order the page made them,
// holding no thread, so requests that never get an answer cannot take every thread the page's
// databases and files need. Far more than the six connections a browser opens to one server,
// so a page written for a browser waits no longer here.
inline constexpr std::size_t kMostAtOnce = 16;

// The failure of a request a page load ended.
std::string ended_by_page_load(std::string_view host);

struct ApiSettings {
  std::string service_domain = std::string(api::service_domain());
  std::chrono::milliseconds total_limit{std::chrono::seconds(120)};   // a whole request once sent, redirects included
  std::chrono::milliseconds connect_limit{std::chrono::seconds(15)};  // setting up one connection
  std::string user_agent;
  // Only tests set these, to reach their loopback servers under the service's name; the page
  // never can.
  std::filesystem::path ca_file;
  std::vector<std::string> resolve;
};

// The answer as the page gets it, before it is written as JSON.
struct ApiAnswer {
  unsigned status = 0;
  http::Headers headers;  // filtered, names in lower case
  std::string body;
  common::CallBytes::Share room;  // what it takes, among the answers on their way to the page
};

class ApiClient {
 public:
  explicit ApiClient(ApiSettings settings, std::size_t most_at_once = kMostAtOnce)
      : settings_(std::move(settings)), under_way_(std::make_unique<runtime::Turns>(most_at_once)) {}
  // The host's own client: the service domain of the build and the host's user agent. The
  // host cannot run without an HTTP client, so a library that cannot be set up is fatal.
  static ApiClient standard(std::string_view version);

  const ApiSettings& settings() const { return settings_; }
  runtime::Turns& under_way() const { return *under_way_; }

  // Sends a prepared request and follows at most 10 redirects itself, each Location checked
  // like the page's own address before anything is sent to it. Each answer's body is read only
  // once the answers on their way to the page leave room for what it takes in the host (of the
  // length announced, else of the largest), which goes on with the answer, so that requests at
  // once never read in more than that room; the server waits meanwhile. Waiting past the
  // request's time fails with "reading the answer from {host} failed: the answers on their way
  // to the page would pass {limit} bytes, the most the host holds at once, until the request's
  // time ran out; call again once they have answered". Blocking; `stop` raised ends it within
  // about a second with "request to {host} failed: the window loaded another page".
  std::expected<ApiAnswer, std::string> send(const Prepared& request, const runtime::Turns::Stop& stop) const;

 private:
  ApiSettings settings_;
  std::unique_ptr<runtime::Turns> under_way_;
};

}  // namespace api
