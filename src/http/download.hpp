#pragma once
// A GET whose answer is collected in memory while its progress is reported: the web-bundle
// archive and the installer downloads.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "http/client.hpp"

namespace http {

// Called for every piece of the body: the bytes received so far and the length the server
// announced, if it did.
using OnPiece = std::function<void(std::uint64_t received, std::optional<std::uint64_t> announced)>;

struct Downloaded {
  unsigned status = 0;
  std::string body;
  std::optional<std::uint64_t> announced;  // the answer's Content-Length
};

struct DownloadError {
  bool too_large = false;  // more than the limit arrived and the request was stopped
  Error error;             // otherwise what the client reported
};

// Any status is an answer. With a limit, the request stops as soon as more than `limit` bytes
// have arrived, so an endless body cannot fill the memory.
std::expected<Downloaded, DownloadError> download(const Client& client, const std::string& url,
                                                  std::optional<std::uint64_t> limit, const OnPiece& on_piece);

// The Content-Length of an answer, when it carries a valid one.
std::optional<std::uint64_t> announced_length(const Headers& headers);

}  // namespace http
