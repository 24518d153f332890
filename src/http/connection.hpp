#pragma once
// What the client, the exchange and the streamed download share: how a connection is set up,
// one libcurl handle that carries those settings, and where the final answer's head ends.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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

// Reads the head lines of a transfer as libcurl reads them, to tell when the head of its final
// answer is complete: each head starts with its status line and ends at the first line that
// starts with CR or LF (curl hands over that whole line, whatever follows those bytes). The
// head of a 1xx answer other than 101 is interim; any other status (101, or one curl could not
// read) makes the answer final unless it is a redirect that curl goes on to follow.
class FinalHead {
 public:
  explicit FinalHead(bool follows_redirects = true) : follows_redirects_(follows_redirects) {}

  enum class Line {
    Status,    // the first line of a head
    Field,     // a header line (or whatever else the server wrote) inside a head
    End,       // the end of an interim head or of a redirect that is followed
    FinalEnd,  // the end of the final answer's head
  };

  // One head line as curl hands it over.
  Line read(std::string_view line, CURL* curl);

 private:
  bool follows_redirects_;
  bool in_head_ = false;
  bool location_seen_ = false;  // in the head being read
};

// Trims the spaces and tabs around a header value and the line end after it.
std::string_view trim_header_value(std::string_view value);

// The name and value of a header line inside a head, both trimmed; none for a line without a
// colon or one that continues the line before (starts with a space or tab).
std::optional<std::pair<std::string, std::string>> header_field(std::string_view line);

}  // namespace http
