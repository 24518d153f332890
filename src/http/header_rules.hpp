#pragma once
// What HTTP/1.1 lets a request carry in its method and header lines. libcurl writes header
// lines as it is given them, so a line break in a value would start a header of the sender's
// choosing: such requests are refused before anything is sent.

#include <optional>
#include <string>
#include <string_view>

namespace http {

// A token (RFC 9110): one or more of the letters, digits and !#$%&'*+-.^_`|~.
bool is_token(std::string_view text);

// Why a header cannot be sent: a name that is not a token, or a value holding a control
// character other than tab (CR, LF and NUL among them). Nothing when it can.
std::optional<std::string> header_fault(std::string_view name, std::string_view value);

}  // namespace http
