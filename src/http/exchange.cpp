#include "http/exchange.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include "http/header_rules.hpp"

namespace http {
namespace {

struct Collected {
  CURL* curl = nullptr;
  Response response;
  std::optional<std::uint64_t> limit;
  const ExchangeOptions::BeforeBody* before_body = nullptr;  // none for a HEAD request
  FinalHead final_head{false};
  bool head_done = false;  // the final answer's head has ended
  bool too_large = false;
  std::optional<std::string> refused;  // before_body's text

  // Whether the body is read at all: not when the head announces more than the limit, nor when
  // before_body refuses it. Runs once, at the end of the head, or else at the first body piece
  // or the exchange's end (curl may take a head as complete, or end the exchange, without a line
  // that ends it).
  bool head_ended() {
    if (head_done) return !too_large && !refused;
    head_done = true;
    auto announced = announced_length(response.headers);
    if (limit && announced && *announced > *limit) too_large = true;
    if (!too_large && before_body && *before_body) refused = (*before_body)(announced);
    return !too_large && !refused;
  }
};

bool has_header(const Headers& headers, std::string_view name) {
  for (const auto& [given, value] : headers) {
    if (given.size() == name.size() &&
        std::equal(given.begin(), given.end(), name.begin(), [](char a, char b) { return (a | 0x20) == (b | 0x20); })) {
      return true;
    }
  }
  return false;
}

std::size_t on_head_line(char* data, std::size_t size, std::size_t count, void* user) {
  auto* collected = static_cast<Collected*>(user);
  std::string_view line(data, size * count);
  switch (collected->final_head.read(line, collected->curl)) {
    case FinalHead::Line::Status:
      // An interim 1xx answer came first: only the final answer's headers count.
      collected->response.headers.clear();
      break;
    case FinalHead::Line::Field:
      if (auto field = header_field(line)) collected->response.headers.push_back(std::move(*field));
      break;
    case FinalHead::Line::End: break;
    case FinalHead::Line::FinalEnd:
      // Ending the exchange here leaves a body that is announced too long unread.
      if (!collected->head_ended()) return 0;
      break;
  }
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* collected = static_cast<Collected*>(user);
  if (!collected->head_ended()) return 0;
  if (collected->limit && collected->response.body.size() + size * count > *collected->limit) {
    collected->too_large = true;
    return 0;
  }
  collected->response.body.append(data, size * count);
  return size * count;
}

// Non-zero ends the transfer (CURLE_ABORTED_BY_CALLBACK).
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::atomic<bool>*>(user)->load() ? 1 : 0;
}

}  // namespace

std::expected<Response, ExchangeFailure> exchange(const ExchangeOptions& options, const Exchange& request) {
  if (!is_token(request.method)) return std::unexpected(ExchangeFailure{false, "invalid HTTP method"});
  for (const auto& [name, value] : request.headers) {
    if (auto fault = header_fault(name, value)) return std::unexpected(ExchangeFailure{false, *fault});
  }
  if (request.url.find('\0') != std::string::npos) {
    return std::unexpected(ExchangeFailure{false, "the address contains a NUL character"});
  }
  Easy easy(options.connection);
  if (!easy.fault().empty()) return std::unexpected(ExchangeFailure{false, easy.fault()});
  CURL* curl = easy.get();
  Collected collected;
  collected.curl = curl;
  if (request.method != "HEAD") {
    collected.limit = options.limit;
    collected.before_body = &options.before_body;
  }

  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
  if (!options.user_agent.empty()) curl_easy_setopt(curl, CURLOPT_USERAGENT, options.user_agent.c_str());

  if (request.method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else {
    if (request.body) {
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body->data());
    }
    if (request.method != "GET" || request.body) curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  for (const auto& [name, value] : request.headers) {
    easy.add_header(value.empty() ? fmt::format("{};", name) : fmt::format("{}: {}", name, value));
  }
  for (const char* own : {"Accept", "Expect", "Content-Type"}) {
    if (!has_header(request.headers, own)) easy.add_header(fmt::format("{}:", own));
  }
  easy.apply_headers();

  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_head_line);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &collected);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &collected);
  if (options.stop) {
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(options.stop));
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  }

  CURLcode code = curl_easy_perform(curl);
  if (code == CURLE_ABORTED_BY_CALLBACK) return std::unexpected(ExchangeFailure{collected.head_done, "stopped"});
  // An answer without a body may end before its head did.
  if (code == CURLE_OK) collected.head_ended();
  if (collected.too_large) {
    return std::unexpected(ExchangeFailure{true, fmt::format("it is larger than {} bytes", *collected.limit)});
  }
  if (collected.refused) return std::unexpected(ExchangeFailure{true, std::move(*collected.refused)});
  if (code != CURLE_OK) return std::unexpected(ExchangeFailure{collected.head_done, easy.error_text(code)});
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  collected.response.status = static_cast<unsigned>(status);
  return std::move(collected.response);
}

}  // namespace http
