/*
 * Turns a failed request into a short text, cutting the address out of the client's own wording.
 */
#include "http/request_error.hpp"

#include <fmt/format.h>

namespace http {

std::string request_error(const http::Error& error, std::uint64_t seconds) {
  switch (error.failure) {
    case http::Failure::TimedOut: return fmt::format("no answer in {} s", seconds);
    case http::Failure::CouldNotConnect: return "could not connect";
    case http::Failure::Stopped:
    case http::Failure::TooLarge:
    case http::Failure::Other: break;
  }
  std::string text = error.text;
  // An empty address would be found at once and erase nothing, so the loop would never end.
  if (!error.url.empty()) {
    for (auto at = text.find(error.url); at != std::string::npos; at = text.find(error.url, at)) {
      text.erase(at, error.url.size());
    }
  }
  return text;
}

}  // namespace http
