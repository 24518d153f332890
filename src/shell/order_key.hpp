#pragma once
// The key that splits a call's order group (arrival_order.hpp), taken from the start of its
// arguments before they are read: so a call on one database waits only for the calls on the
// same one, however large the arguments of a call on another still being read.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

namespace shell {

// As much of a body as is looked at for the key: room for any database name, however escaped.
inline constexpr std::size_t kOrderKeyBytes = 4096;

// The value of the text member `member` when the JSON object `head` begins with it
// (`{"name":"notes.db",…`, as the page's script writes `{name, sql, params}`), complete within
// `head`; none otherwise (another member first, a member name written with escapes, a value of
// another kind, no JSON).
std::optional<std::string> leading_text_member(std::string_view head, std::string_view member);

// The same over the first kOrderKeyBytes of the request's body, read from the engine's copy
// without waiting (a body the engine would read from a file gives none) and without taking
// anything from the body the command reads.
std::optional<std::string> leading_text_member(WebKitURISchemeRequest* request, std::string_view member);

}  // namespace shell
