#pragma once
// What the client, the exchange and the streamed download share: how a connection is set up,
// one libcurl handle that carries those settings, and where the final answer's head ends.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

typedef void CURL;
struct curl_slist;

namespace http {

struct Connection {
  std::chrono::milliseconds connect_timeout{0};  // 0: curl's own
  std::string protocols = "http,https";          // for the first request and for every redirect
  std::filesystem::path ca_file;                 // PEM bundle to trust instead of the system's
  // "host:port:address" entries that bypass name lookup. Only the tests' loopback servers use
  // them; nothing the page sends can set them.
  std::vector<std::string> resolve;
};

// One libcurl easy handle set up with a Connection. It keeps the header lines and the error
// text curl writes, so it neither moves nor copies.
class Easy {
 public:
  explicit Easy(const Connection& connection);
  ~Easy();
  Easy(const Easy&) = delete;
  Easy& operator=(const Easy&) = delete;

  // Nothing when the handle was made; otherwise why not.
  const std::string& fault() const { return fault_; }
  CURL* get() const { return curl_; }

  // A request header line as curl takes it ("Name: value", "Name;" for an empty value,
  // "Name:" to leave out a header curl would add itself); sent once apply_headers() ran.
  void add_header(const std::string& line);
  void apply_headers();

  // curl's description of a failed transfer: the error buffer when it holds one.
  std::string error_text(int code) const;

 private:
  CURL* curl_ = nullptr;
  curl_slist* headers_ = nullptr;
  curl_slist* resolve_ = nullptr;
  std::string fault_;
  char error_[256] = {};
};

// Follows the head lines of a transfer that follows redirects, to tell when the head of its
// final answer is complete: neither an interim 1xx answer nor a redirect curl goes on to follow.
class FinalHead {
 public:
  // One head line as curl hands it over; true for the blank line that ends the final head.
  bool ends(std::string_view line, CURL* curl);

 private:
  bool location_seen_ = false;  // in the head being read
};

// Trims the spaces and tabs around a header value and the line end after it.
std::string_view trim_header_value(std::string_view value);

}  // namespace http
