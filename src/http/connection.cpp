/*
 * Prepares a libcurl handle from a Connection and interprets the head lines curl delivers. Easy's
 * constructor leaves either a configured handle or a text in fault(), so callers check that before
 * using get(). FinalHead carries state from line to line, so one object must see a transfer's head
 * lines in order; header_field splits those it reports as Field.
 */
#include "http/connection.hpp"

#include <algorithm>

#include <curl/curl.h>

#include "http/client.hpp"

// curl may write up to CURL_ERROR_SIZE bytes into error_, whose size the header gives as a plain
// number.
static_assert(CURL_ERROR_SIZE == 256, "the error buffer of Easy holds CURL_ERROR_SIZE bytes");

namespace http {

Easy::Easy(const Connection& connection) {
  // The client sets libcurl up once per process; asking for one does that.
  if (auto ready = Client::build({}); !ready) {
    fault_ = ready.error();
    return;
  }
  curl_ = curl_easy_init();
  if (!curl_) {
    fault_ = "could not start a request";
    return;
  }
  curl_easy_setopt(curl_, CURLOPT_ERRORBUFFER, error_);
  curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl_, CURLOPT_PROTOCOLS_STR, connection.protocols.c_str());
  curl_easy_setopt(curl_, CURLOPT_REDIR_PROTOCOLS_STR, connection.protocols.c_str());
  curl_easy_setopt(curl_, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connection.connect_timeout.count()));
  if (!connection.ca_file.empty()) {
    curl_easy_setopt(curl_, CURLOPT_CAINFO, connection.ca_file.c_str());
    curl_easy_setopt(curl_, CURLOPT_CAPATH, nullptr);
  }
  for (const auto& entry : connection.resolve) resolve_ = curl_slist_append(resolve_, entry.c_str());
  // curl keeps the pointer without copying the list, so resolve_ must live as long as the
  // transfer.
  if (resolve_) curl_easy_setopt(curl_, CURLOPT_RESOLVE, resolve_);
}

Easy::~Easy() {
  // The handle goes first, as it still refers to both lists.
  if (curl_) curl_easy_cleanup(curl_);
  if (headers_) curl_slist_free_all(headers_);
  if (resolve_) curl_slist_free_all(resolve_);
}

void Easy::add_header(const std::string& line) { headers_ = curl_slist_append(headers_, line.c_str()); }

void Easy::apply_headers() {
  if (headers_) curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers_);
}

std::string Easy::error_text(int code) const {
  // curl does not fill the buffer for every failure; the code's general description stands in.
  if (error_[0]) return std::string(error_);
  return curl_easy_strerror(static_cast<CURLcode>(code));
}

FinalHead::Line FinalHead::read(std::string_view line, CURL* curl) {
  if (!in_head_) {
    in_head_ = true;
    location_seen_ = false;
    return Line::Status;
  }
  if (!line.empty() && (line[0] == '\r' || line[0] == '\n')) {
    in_head_ = false;
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // 101 switches protocols, so no further HTTP answer follows it.
    const bool interim = status >= 100 && status <= 199 && status != 101;
    // With redirects followed, a 302 with a Location gives End, but a 304 without one gives
    // FinalEnd.
    const bool followed = follows_redirects_ && status >= 300 && status < 400 && location_seen_;
    return interim || followed ? Line::End : Line::FinalEnd;
  }
  // `| 0x20` lowers ASCII capitals and leaves the colon unchanged, so "Location:" matches in any
  // case.
  if (line.size() >= 9 && std::equal(line.begin(), line.begin() + 9, "location:",
                                     [](char a, char b) { return (a | 0x20) == b; })) {
    location_seen_ = true;
  }
  return Line::Field;
}

std::string_view trim_header_value(std::string_view value) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r' || value.back() == '\n')) {
    value.remove_suffix(1);
  }
  return value;
}

std::optional<std::pair<std::string, std::string>> header_field(std::string_view line) {
  const auto colon = line.find(':');
  // An empty line has no colon, so line[0] is not reached for it.
  if (colon == std::string_view::npos || line[0] == ' ' || line[0] == '\t') return std::nullopt;
  // Only the first colon splits: "Host: a:80" gives "Host" and "a:80".
  return std::pair{std::string(trim_header_value(line.substr(0, colon))), std::string(trim_header_value(line.substr(colon + 1)))};
}

}  // namespace http
