#pragma once
// Text checks shared by the records, the journal and the signature texts.

#include <expected>
#include <string>
#include <string_view>

namespace held {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_utf8(std::string_view bytes);

// `bytes` with every byte that is not part of well-formed UTF-8 replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// `text` without Unicode white space at either end. Bytes that are not UTF-8 count as text.
std::string_view trim_white_space(std::string_view text);

// White space trimmed, then strict standard Base64 decoded, and the result must be UTF-8.
// Fails with the decoder's or the UTF-8 check's own message.
std::expected<std::string, std::string> base64_text(std::string_view text);

}  // namespace held
