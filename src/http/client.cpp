#include "http/client.hpp"

#include <strings.h>

#include <charconv>
#include <mutex>

#include <curl/curl.h>
#include <fmt/format.h>

#include "common/openssl_at_exit.hpp"
#include "http/connection.hpp"

namespace http {
namespace {

CURLcode global_init() {
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] {
    common::keep_openssl_until_exit();
    result = curl_global_init(CURL_GLOBAL_DEFAULT);
  });
  return result;
}

// What one transfer collects while curl runs it.
struct Transfer {
  CURL* curl = nullptr;
  const Request* request = nullptr;
  Response response;
  FinalHead final_head;
  bool head_checked = false;  // the checks of the final head have run
  bool stopped = false;
  bool too_large = false;
  bool body_skipped = false;  // the final status is not one whose body the request wants

  // Whether the body of the answer whose head ended is read at all. The checks run once: at
  // the end of the final head, or else at the first body piece or the transfer's end (curl may
  // take a head as complete, or end the transfer, without a line that ends it).
  bool wants_body() {
    if (head_checked) return !body_skipped && !too_large;
    head_checked = true;
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (request->success_body_only && (status < 200 || status > 299)) {
      body_skipped = true;
      return false;
    }
    auto announced = announced_length(response.headers);
    if (request->limit && request->method != "HEAD" && announced && *announced > *request->limit) {
      too_large = true;
      return false;
    }
    return true;
  }
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  switch (transfer->final_head.read(line, transfer->curl)) {
    case FinalHead::Line::Status:
      // Each answer of a redirect chain starts with its status line; keep only the last answer's.
      transfer->response.headers.clear();
      break;
    case FinalHead::Line::Field:
      if (auto field = header_field(line)) transfer->response.headers.push_back(std::move(*field));
      break;
    case FinalHead::Line::End: break;
    case FinalHead::Line::FinalEnd:
      // Ending the transfer at the end of the head leaves its body unread.
      if (!transfer->wants_body()) return 0;
      break;
  }
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  if (!transfer->wants_body()) return 0;
  const std::optional<std::uint64_t>& limit = transfer->request->limit;
  if (limit && transfer->response.body.size() + size * count > *limit) {
    transfer->too_large = true;
    return 0;
  }
  transfer->response.body.append(data, size * count);
  if (transfer->request->progress) {
    curl_off_t length = -1;
    curl_easy_getinfo(transfer->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    std::optional<std::uint64_t> total;
    if (length >= 0) total = static_cast<std::uint64_t>(length);
    if (!transfer->request->progress(transfer->response.body.size(), total)) {
      transfer->stopped = true;
      return 0;  // curl ends the transfer with a write error
    }
  }
  return size * count;
}

// Non-zero ends the transfer (CURLE_ABORTED_BY_CALLBACK).
int on_stop_check(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::atomic<bool>*>(stop)->load() ? 1 : 0;
}

Failure failure_of(CURLcode code, const Transfer& transfer) {
  if (transfer.too_large) return Failure::TooLarge;
  if (transfer.stopped || code == CURLE_ABORTED_BY_CALLBACK) return Failure::Stopped;
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return Failure::TimedOut;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT: return Failure::CouldNotConnect;
    default: return Failure::Other;
  }
}

class Handle {
 public:
  Handle() : curl_(curl_easy_init()) {}
  ~Handle() {
    if (headers_) curl_slist_free_all(headers_);
    if (curl_) curl_easy_cleanup(curl_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  CURL* get() const { return curl_; }
  void add_header(const std::string& line) { headers_ = curl_slist_append(headers_, line.c_str()); }
  curl_slist* headers() const { return headers_; }

 private:
  CURL* curl_;
  curl_slist* headers_ = nullptr;
};

}  // namespace

std::expected<Client, std::string> Client::build(Options options) {
  if (CURLcode code = global_init(); code != CURLE_OK) return std::unexpected(std::string(curl_easy_strerror(code)));
  return Client(std::move(options));
}

std::expected<Response, Error> Client::send(const Request& request) const {
  Handle handle;
  CURL* curl = handle.get();
  if (!curl) return std::unexpected(Error{Failure::Other, "could not start a request", request.url});
  // libcurl reads the address as a C string: a NUL would cut it short into another address.
  if (request.url.find('\0') != std::string::npos)
    return std::unexpected(Error{Failure::Other, "the address contains a NUL character", request.url});

  Transfer transfer;
  transfer.curl = curl;
  transfer.request = &request;
  char error_text[CURL_ERROR_SIZE] = {};
  const char* protocols = options_.https_only ? "https" : "http,https";

  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.timeout.count()));
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count()));
  if (!options_.user_agent.empty()) curl_easy_setopt(curl, CURLOPT_USERAGENT, options_.user_agent.c_str());
  if (!options_.ca_file.empty()) {
    // Only this file: the system's folder of authorities is not consulted as well.
    curl_easy_setopt(curl, CURLOPT_CAINFO, options_.ca_file.c_str());
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
  }

  if (request.method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (request.method != "GET") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (request.body) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body->data());
    if (request.method == "GET") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "GET");
  }
  for (const auto& [name, value] : request.headers) {
    // "Name;" is curl's way to send a header with an empty value.
    handle.add_header(value.empty() ? fmt::format("{};", name) : fmt::format("{}: {}", name, value));
  }
  if (handle.headers()) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, handle.headers());

  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  if (request.stop) {
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_stop_check);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(request.stop));
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  }

  CURLcode code = curl_easy_perform(curl);
  // An answer without a body may end before its head did.
  if (code == CURLE_OK) transfer.wants_body();
  if ((code != CURLE_OK || transfer.too_large) && !transfer.body_skipped) {
    std::string text = transfer.too_large ? fmt::format("its answer is larger than {} bytes", *request.limit)
                       : error_text[0]    ? std::string(error_text)
                                          : std::string(curl_easy_strerror(code));
    return std::unexpected(Error{failure_of(code, transfer), std::move(text), request.url});
  }
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  transfer.response.status = static_cast<unsigned>(status);
  return std::move(transfer.response);
}

std::optional<std::uint64_t> announced_length(const Headers& headers) {
  for (const auto& [name, value] : headers) {
    if (::strcasecmp(name.c_str(), "Content-Length") != 0) continue;
    std::uint64_t length = 0;
    auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
    if (error != std::errc() || end != value.data() + value.size() || value.empty()) return std::nullopt;
    return length;
  }
  return std::nullopt;
}

std::string user_agent(std::string_view version) { return fmt::format("PellucorDesktop/{}", version); }

}  // namespace http
