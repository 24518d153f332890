/*
 * Runs a GET through Client::send, passing progress on to the caller's callback and adding the
 * length found in the final answer's headers.
 */
#include "http/download.hpp"

namespace http {

std::expected<Downloaded, Error> download(const Client& client, const std::string& url,
                                          std::optional<std::uint64_t> limit, const OnPiece& on_piece,
                                          const std::atomic<bool>* stop) {
  Request request{"GET", url, {}, std::nullopt, {}, limit, true, stop};
  if (on_piece) {
    request.progress = [&](std::uint64_t received, std::optional<std::uint64_t> total) {
      on_piece(received, total);
      // on_piece only watches: false here would end the transfer as Failure::Stopped.
      return true;
    };
  }
  auto answer = client.send(request);
  if (!answer) return std::unexpected(std::move(answer.error()));
  auto announced = announced_length(answer->headers);
  return Downloaded{answer->status, std::move(answer->body), announced};
}

}  // namespace http
