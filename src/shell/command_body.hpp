#pragma once
// The arguments of one command, read from its request in pieces and never past a ceiling.
// WebKit has already carried the whole body into this process when the command's handler
// runs: what the host can spare is its own copy, so the body is read only after the command
// passed its permission check, and no further than the ceiling.

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/call_bytes.hpp"

typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

namespace shell {

// The most bytes the arguments of one command may take. As much as the rows one db_query may
// answer, so a page can write back what it read; an SSTV picture's Base64 or a burst of frames
// is a small part of it.
inline constexpr std::size_t kMaxArgumentBytes = 64 * 1024 * 1024;
// How much of a body one step of the main loop copies: the engine holds the body in memory, so a
// step is a copy of this size, and a large body takes few steps.
inline constexpr std::size_t kArgumentPieceBytes = 1024 * 1024;

// "Command {name}: the arguments are larger than {kMaxArgumentBytes} bytes"
std::string arguments_too_large(std::string_view name);
// "Command {name}: the arguments of the calls under way would pass {limit} bytes, the most the
// host holds at once; call again once they have answered"
std::string arguments_over_budget(std::string_view name, std::size_t limit);

// Reads the body of `request` (empty when it has none) a piece per step of the main loop, each
// piece counted in `held` first, and hands it to `done` on the main thread. Bodies past 64 KiB
// are read one at a time, in the order they grew past it; smaller ones meanwhile. Fails with
// arguments_too_large(name) as soon as more than kMaxArgumentBytes arrived, with
// arguments_over_budget when the arguments of the calls under way leave no room for a piece,
// or "Command {name}: reading the arguments failed: {cause}". What is left of a refused body
// stays unread.
void read_command_body(WebKitURISchemeRequest* request, std::string_view name, common::CallBytes& budget,
                       std::shared_ptr<common::CallBytes::Share> held,
                       std::function<void(std::expected<std::string, std::string>)> done);

// The page's interface script with the ceiling written in, so the page refuses arguments past it
// before sending them: each "__PELLUCOR_ARGUMENT_LIMIT__" becomes kMaxArgumentBytes.
std::string with_argument_limit(std::string_view script);

}  // namespace shell
