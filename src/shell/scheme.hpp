#pragma once
// Requests to a URI scheme of the web view, answered on the main thread; the body of a file is
// read afterwards, off it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace shell {

struct SchemeRequest {
  std::string uri;     // as the web view asked for it
  std::string path;    // the path as in the URI (still percent-encoded), beginning with "/"
  std::string method;  // "GET", "POST", ...
  std::vector<std::pair<std::string, std::string>> headers;

  // The first header of that name (compared without case), or "".
  std::string header(std::string_view name) const;
};

struct SchemeResponse {
  int status = 200;
  std::string mime = "application/octet-stream";
  std::vector<std::uint8_t> body;
  std::vector<std::pair<std::string, std::string>> headers;
  // When set (and `body` empty), the file's bytes from `file_offset` on, `file_length` of them
  // (or up to its end), are the body: read in pieces by GIO's worker threads, never held whole.
  std::filesystem::path file_path;
  std::uint64_t file_offset = 0;
  std::optional<std::uint64_t> file_length;

  static SchemeResponse text(int status, std::string message);
};

// "%41" becomes "A"; a "%" not followed by two hexadecimal digits stays as it is.
std::string percent_decode(std::string_view text);

using SchemeHandler = std::function<SchemeResponse(const SchemeRequest&)>;

}  // namespace shell
