#include "api/client.hpp"

#include <fmt/format.h>

#include "api/allowance.hpp"
#include "common/utf8.hpp"
#include "fatal/fatal.hpp"
#include "http/exchange.hpp"
#include "http/url.hpp"

namespace api {
namespace {

constexpr int kMostRedirects = 10;

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return (x | 0x20) == (y | 0x20); });
}

void remove_header(http::Headers& headers, std::string_view name) {
  std::erase_if(headers, [&](const auto& header) { return same_name(header.first, name); });
}

const std::string* find_header(const http::Headers& headers, std::string_view name) {
  for (const auto& [given, value] : headers) {
    if (same_name(given, name)) return &value;
  }
  return nullptr;
}

bool is_redirect(unsigned status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A page may only read headers whose values are plain printable ASCII.
http::Headers shown_headers(const http::Headers& headers) {
  http::Headers shown;
  for (const auto& [name, value] : headers) {
    bool plain = true;
    for (char c : value) plain = plain && (c == '\t' || (c >= 0x20 && c <= 0x7E));
    if (!plain) continue;
    std::string lower = name;
    for (char& c : lower) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    shown.emplace_back(std::move(lower), value);
  }
  return shown;
}

// What an answer with a body of `body` bytes takes in the host once read and taken in: the body,
// its Base64, and its head with the JSON around the body (heads are far shorter than this).
std::size_t answer_room(std::uint64_t body) {
  constexpr std::size_t kHead = 64 * 1024;
  return body + 4 * ((body + 2) / 3) + kHead;
}

std::string origin_of(const Url& url) { return fmt::format("{}://{}:{}", url.scheme, url.host_text(), url.port.value_or(0)); }

// What a redirect changes in the request that follows it, as browsers do: 301, 302 and 303
// turn into a GET without a body (HEAD stays HEAD), and credentials never travel to another
// origin.
void follow(Prepared& request, const Url& next, unsigned status) {
  if (status == 301 || status == 302 || status == 303) {
    if (request.method != "GET" && request.method != "HEAD") request.method = "GET";
    request.body.reset();
    for (auto name : {"Content-Type", "Content-Encoding", "Transfer-Encoding"}) remove_header(request.headers, name);
  }
  if (origin_of(next) != origin_of(request.url)) {
    for (auto name : {"Authorization", "Proxy-Authorization", "WWW-Authenticate"}) remove_header(request.headers, name);
  }
  request.url = next;
}

}  // namespace

std::string_view service_domain() { return PELLUCOR_SERVICE_DOMAIN; }

std::string ended_by_page_load(std::string_view host) {
  return fmt::format("request to {} failed: the window loaded another page", host);
}

ApiClient ApiClient::standard(std::string_view version) {
  if (auto ready = http::Client::build({}); !ready) fatal::end(fmt::format("api: the HTTP client could not be built: {}", ready.error()));
  ApiSettings settings;
  settings.user_agent = http::user_agent(version);
  return ApiClient(std::move(settings));
}

std::expected<ApiAnswer, std::string> ApiClient::send(const Prepared& original, const runtime::Turns::Stop& stop) const {
  const std::string host = original.url.host_text();
  const auto deadline = std::chrono::steady_clock::now() + settings_.total_limit;
  common::CallBytes& budget = common::call_bytes();
  common::CallBytes::Share room;
  // The room of an answer is taken before its body is read; a redirect's goes back before the
  // next answer's is waited for.
  auto take_room = [&](std::optional<std::uint64_t> announced) -> std::optional<std::string> {
    room.release();
    auto taken = budget.wait_for_answer_room(answer_room(announced.value_or(kLargestAnswer)), stop, deadline);
    if (taken) {
      room = std::move(*taken);
      return std::nullopt;
    }
    if (stop) return std::string("stopped");
    return fmt::format("{}, until the request's time ran out; call again once they have answered",
                       common::answers_over_budget(budget.answers_limit()));
  };
  Prepared request = original;
  for (int redirects = 0;; ++redirects) {
    if (stop) return std::unexpected(ended_by_page_load(host));
    const std::string target = request.url.request_target();
    // The HTTP library parses the address again; it must find the host that was checked.
    auto seen = http::parse_url(target);
    if (!seen || !same_name(seen->host, request.url.host_text())) {
      return std::unexpected(fmt::format("request to {} failed: the address {} reads differently to the HTTP client", host, target));
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    http::ExchangeOptions options{{settings_.connect_limit, "http,https", settings_.ca_file, settings_.resolve},
                                  std::max(left, std::chrono::milliseconds(1)),
                                  settings_.user_agent,
                                  kLargestAnswer,
                                  &stop,
                                  take_room};
    auto answer = http::exchange(options, {request.method, target, request.headers, request.body});
    if (!answer) {
      if (stop) return std::unexpected(ended_by_page_load(host));
      if (answer.error().answered) return std::unexpected(fmt::format("reading the answer from {} failed: {}", host, answer.error().text));
      return std::unexpected(fmt::format("request to {} failed: {}", host, answer.error().text));
    }
    const std::string* location = is_redirect(answer->status) ? find_header(answer->headers, "location") : nullptr;
    std::expected<Url, std::string> next = std::unexpected(std::string());
    if (location) next = parse_url(common::lossy_utf8(*location), &request.url);
    // An answer without a usable Location is the answer itself.
    if (!next) {
      room.shrink_to(answer_room(answer->body.size()));
      return ApiAnswer{answer->status, shown_headers(answer->headers), std::move(answer->body), std::move(room)};
    }
    if (redirects == kMostRedirects) {
      return std::unexpected(fmt::format("request to {} failed: too many redirects (more than {})", host, kMostRedirects));
    }
    if (!allowed(*next, settings_.service_domain)) {
      return std::unexpected(fmt::format("the desktop app only reaches its own server, not {}", next->host_text()));
    }
    follow(request, *next, answer->status);
  }
}

}  // namespace api
