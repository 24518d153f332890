#include "http/download.hpp"

#include <strings.h>
#include <charconv>

namespace http {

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

std::expected<Downloaded, DownloadError> download(const Client& client, const std::string& url,
                                                  std::optional<std::uint64_t> limit, const OnPiece& on_piece) {
  bool too_large = false;
  Request request{"GET", url, {}, std::nullopt, {}};
  request.progress = [&](std::uint64_t received, std::optional<std::uint64_t> total) {
    if (limit && received > *limit) {
      too_large = true;
      return false;
    }
    if (on_piece) on_piece(received, total);
    return true;
  };
  auto answer = client.send(request);
  if (!answer) return std::unexpected(DownloadError{too_large, std::move(answer.error())});
  auto announced = announced_length(answer->headers);
  return Downloaded{answer->status, std::move(answer->body), announced};
}

}  // namespace http
