#include "shell/order_key.hpp"

#include <algorithm>

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

namespace shell {

namespace {

constexpr std::string_view kWhiteSpace = " \t\n\r";

// Skips JSON white space, then takes `expected`; false when something else comes.
bool take(std::string_view& text, std::string_view expected) {
  text.remove_prefix(std::min(text.find_first_not_of(kWhiteSpace), text.size()));
  if (!text.starts_with(expected)) return false;
  text.remove_prefix(expected.size());
  return true;
}

}  // namespace

std::optional<std::string> leading_text_member(std::string_view head, std::string_view member) {
  if (!take(head, "{") || !take(head, "\"") || !take(head, member) || !head.starts_with('"')) return std::nullopt;
  head.remove_prefix(1);
  if (!take(head, ":") || !take(head, "\"")) return std::nullopt;
  // The string ends at the first quote no backslash escapes; the library reads its escapes as
  // the arguments' reader will.
  for (std::size_t i = 0; i < head.size(); ++i) {
    if (head[i] == '\\') {
      ++i;
      continue;
    }
    if (head[i] != '"') continue;
    const std::string quoted = "\"" + std::string(head.substr(0, i + 1));
    auto value = nlohmann::json::parse(quoted, nullptr, false);
    if (!value.is_string()) return std::nullopt;
    return value.get<std::string>();
  }
  return std::nullopt;
}

std::optional<std::string> leading_text_member(WebKitURISchemeRequest* request, std::string_view member) {
  // A stream of its own over the engine's copy of the body: the command's reader gets another.
  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  if (!body) return std::nullopt;
  std::string head(kOrderKeyBytes, '\0');
  std::size_t got = 0;
  // A body held in memory can be polled; one the engine reads from a file cannot, and is not
  // waited on here.
  if (G_IS_POLLABLE_INPUT_STREAM(body) && g_pollable_input_stream_can_poll(G_POLLABLE_INPUT_STREAM(body))) {
    while (got < head.size()) {
      const gssize n = g_pollable_input_stream_read_nonblocking(G_POLLABLE_INPUT_STREAM(body), head.data() + got,
                                                                head.size() - got, nullptr, nullptr);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
  }
  g_object_unref(body);
  head.resize(got);
  return leading_text_member(head, member);
}

}  // namespace shell
