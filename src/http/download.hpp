#pragma once
// A GET whose answer is collected in memory while its progress is reported: the web-bundle
// archive and the installer downloads.

#include <atomic>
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

// Any status is an answer, but only a body of 200-299 is read: another status comes back with
// an empty body and without a call of `on_piece`. With a limit, a longer body (announced or
// arriving) fails as Failure::TooLarge before the excess is read. `stop`, raised from another
// thread, ends it within about a second as Failure::Stopped.
std::expected<Downloaded, Error> download(const Client& client, const std::string& url,
                                          std::optional<std::uint64_t> limit, const OnPiece& on_piece,
                                          const std::atomic<bool>* stop = nullptr);

}  // namespace http
