#pragma once
// The arguments of one command, read from its request in pieces and never past a ceiling.
// WebKit has already carried the whole body into this process when the command's handler
// runs: what the host can spare is its own copy, so the body is read only after the command
// passed its permission check, and no further than the ceiling.

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

namespace shell {

// The most bytes the arguments of one command may take. As much as the rows one db_query may
// answer, so a page can write back what it read; an SSTV picture's Base64 or a burst of frames
// is a small part of it.
inline constexpr std::size_t kMaxArgumentBytes = 64 * 1024 * 1024;
// How much of a body one step of the main loop copies.
inline constexpr std::size_t kArgumentPieceBytes = 64 * 1024;

// "Command {name}: the arguments are larger than {kMaxArgumentBytes} bytes"
std::string arguments_too_large(std::string_view name);

// Reads the body of `request` (empty when it has none) a piece per step of the main loop and
// hands it to `done` on the main thread. Fails with arguments_too_large(name) as soon as more
// than kMaxArgumentBytes arrived, or "Command {name}: reading the arguments failed: {cause}".
void read_command_body(WebKitURISchemeRequest* request, std::string_view name,
                       std::function<void(std::expected<std::string, std::string>)> done);

// The page's interface script with the ceiling written in, so the page refuses arguments past it
// before sending them: each "__PELLUCOR_ARGUMENT_LIMIT__" becomes kMaxArgumentBytes.
std::string with_argument_limit(std::string_view script);

}  // namespace shell
