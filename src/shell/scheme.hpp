#pragma once
// Requests to a URI scheme of the web view, answered synchronously on the main thread.

#include <cstdint>
#include <filesystem>
#include <functional>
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
  // When set (and `body` empty), the whole file is streamed as the body.
  std::filesystem::path file_path;

  static SchemeResponse text(int status, std::string message);
};

// "%41" becomes "A"; a "%" not followed by two hexadecimal digits stays as it is.
std::string percent_decode(std::string_view text);

using SchemeHandler = std::function<SchemeResponse(const SchemeRequest&)>;

}  // namespace shell
