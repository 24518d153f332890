#pragma once
// Requests to a URI scheme of the web view, answered on the main thread (those of the app origin
// off it); the body of a file is read afterwards, off it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/regular_file.hpp"
#include "shell/shared_bytes.hpp"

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
  // When not empty, the body instead of `body`: these pieces in order, each kept by its owner
  // until the engine has read it.
  Pieces pieces;
  std::vector<std::pair<std::string, std::string>> headers;
  // When set (and `body` empty), `file_length` bytes of this opened file from `file_offset` on
  // are the body: read in pieces by GIO's worker threads, never held whole. The handler opens
  // the file itself, so what it checked is what is served, whatever the name means by then.
  std::shared_ptr<common::OwnedFd> file;
  std::uint64_t file_offset = 0;
  std::uint64_t file_length = 0;
  // Kept until the engine has taken the whole body: what counts the body against a budget.
  std::shared_ptr<void> held;

  static SchemeResponse text(int status, std::string message);
};

// "%41" becomes "A"; a "%" not followed by two hexadecimal digits stays as it is.
std::string percent_decode(std::string_view text);

using SchemeHandler = std::function<SchemeResponse(const SchemeRequest&)>;

}  // namespace shell
