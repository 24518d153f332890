#include "sstv/names.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <vector>

#include "common/lower_case.hpp"

namespace sstv {
namespace {

// Unicode's Alphabetic property or a number of any kind.
bool alphanumeric(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// Calls `each` with every code point and its bytes; bytes that are not UTF-8 come as U+FFFD.
template <class Each>
void code_points(std::string_view text, Each&& each) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < length;) {
    const std::int32_t start = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) c = 0xFFFD;
    each(c, text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
  }
}

// Pieces of `text` between runs of `separator`, joined by one `separator`.
std::string squeezed(const std::string& text, char separator) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto start = text.find_first_not_of(separator, at);
    if (start == std::string::npos) break;
    auto end = text.find(separator, start);
    if (end == std::string::npos) end = text.size();
    if (!out.empty()) out += separator;
    out.append(text, start, end - start);
    at = end;
  }
  return out;
}

}  // namespace

std::string safe_name(std::string_view name, std::string_view fallback) {
  std::string kept;
  code_points(name, [&](UChar32 c, std::string_view bytes) {
    if (alphanumeric(c) || c == ' ' || c == '.' || c == '_' || c == '-') kept.append(bytes);
    else kept += ' ';
  });
  // Every white space left is a plain space by now.
  std::string out = squeezed(kept, ' ');
  const auto first = out.find_first_not_of(". ");
  if (first == std::string::npos) return std::string(fallback);
  out = out.substr(first, out.find_last_not_of(". ") - first + 1);
  return out;
}

std::string slug(std::string_view mode_name) {
  std::string dashed;
  code_points(common::lower_case(mode_name), [&](UChar32 c, std::string_view) {
    dashed += (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ? static_cast<char>(c) : '-';
  });
  return squeezed(dashed, '-');
}

}  // namespace sstv
