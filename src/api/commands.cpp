/*
 * Sends one request of the page to the service and hands back the answer as JSON. A request that
 * cannot be read or is not allowed fails before it queues, so it never takes a place; the others
 * wait for a turn, are sent on a blocking thread and have the answer's body encoded.
 */
#include "api/commands.hpp"

#include <functional>

#include <fmt/format.h>

#include "api/reason_phrase.hpp"
#include "common/base64.hpp"
#include "common/invalid_arg.hpp"

namespace api {

runtime::Task<common::Result<nlohmann::ordered_json>> api_fetch(const ApiClient& client, nlohmann::json request) {
  auto read = read_request(request);
  if (!read) co_return std::unexpected(common::invalid_arg("request", "api_fetch", read.error()));
  auto prepared = prepare(*read, client.settings().service_domain);
  if (!prepared) co_return std::unexpected(prepared.error());

  auto turn = co_await client.under_way().wait_turn();
  const std::string host = prepared->url.host_text();
  if (turn.stop()) co_return std::unexpected(ended_by_page_load(host));

  // Named, not temporaries of the co_await expression: GCC 12 may destroy those twice.
  std::string word = fmt::format("the request to {}", host);
  // stop is captured by reference, so turn has to outlive the send; it stays in this coroutine
  // until the return and keeps the request's place meanwhile.
  std::function<common::Result<ApiAnswer>()> work = [&client, &stop = turn.stop(), request = std::move(*prepared)] {
    return client.send(request, stop);
  };
  auto answer = co_await runtime::spawn_blocking<ApiAnswer>(std::move(word), std::move(work));
  if (!answer) co_return std::unexpected(answer.error());

  nlohmann::ordered_json headers = nlohmann::ordered_json::array();
  for (const auto& [name, value] : answer->headers) headers.push_back({name, value});
  nlohmann::ordered_json out;
  out["status"] = answer->status;
  out["statusText"] = reason_phrase(answer->status);
  out["headers"] = std::move(headers);
  out["body"] = common::base64_encode(answer->body);
  co_return out;
}

}  // namespace api
