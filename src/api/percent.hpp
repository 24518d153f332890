#pragma once
// Percent-encoding as the URL parser applies it: byte by byte over UTF-8 text, so every byte of
// a non-ASCII character is encoded, and each component has its own set of bytes to encode.

#include <string>
#include <string_view>

namespace api {

enum class EncodeSet {
  C0Control,     // controls and every byte above 0x7E
  Fragment,      // C0Control, space, ", <, >, `
  Query,         // C0Control, space, ", #, <, >
  SpecialQuery,  // Query and '
  Path,          // Query and ?, ^, `, {, }
  Userinfo,      // Path and /, :, ;, =, @, [, \, ], |
};

// Appends `byte` to `out`, as "%XX" (upper-case hex digits) when it belongs to `set`.
void percent_encode(char byte, EncodeSet set, std::string& out);
std::string percent_encode(std::string_view bytes, EncodeSet set);

// Every "%XX" with two hex digits becomes its byte; any other '%' stays as it is.
std::string percent_decode(std::string_view text);

}  // namespace api
