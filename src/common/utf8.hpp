#pragma once
// UTF-8 checks for text that leaves the host: JSON answers, journal lines and records must be
// valid UTF-8.

#include <string>
#include <string_view>

namespace common {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_utf8(std::string_view bytes);

// Appends the UTF-8 form of one code point (a Unicode scalar value).
void append_utf8(std::string& out, char32_t code);

// Each maximal invalid sequence becomes U+FFFD, as WHATWG's decoder does.
std::string lossy_utf8(std::string_view bytes);

// `text` without Unicode white space at either end. Bytes that are not UTF-8 count as text.
std::string_view trim_white_space(std::string_view text);

}  // namespace common
