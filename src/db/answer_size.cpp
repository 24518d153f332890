#include "db/answer_size.hpp"

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>
#include <sqlite3.h>

namespace db::answer_size {
namespace {

using Json = nlohmann::ordered_json;
using Member = Json::object_t::value_type;

// The allocator's block for `n` bytes: its 8-byte header, in 16-byte grains, 32 bytes at least.
std::size_t block(std::size_t n) { return std::max<std::size_t>(32, (n + 8 + 15) / 16 * 16); }

// A string's heap beyond the string object: none while its text fits in the object.
std::size_t text_heap(const std::string& text) {
  return text.capacity() > std::string().capacity() ? block(text.capacity() + 1) : 0;
}

// The longest text of a REAL: 17 significant digits, sign, point and exponent.
constexpr std::size_t kLongestRealText = 24;
// A blob is {"bytes":"<Base64>"}: its braces and colon beside the quoted name and string.
constexpr std::size_t kBlobWrapping = 3;

}  // namespace

std::size_t quoted_size(std::string_view text) {
  std::size_t size = text.size() + 2;
  for (unsigned char c : text) {
    if (c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t') {
      size += 1;
    } else if (c < 0x20) {
      size += 5;  // \u00XX
    }
  }
  return size;
}

std::size_t row(std::span<const std::string> names) {
  // A row's place in the rows array, whose growth leaves up to as many places again unused.
  std::size_t held = 2 * sizeof(Json);
  held += block(sizeof(Json::object_t)) + block(names.size() * sizeof(Member));
  std::size_t text = 2 + 1;  // braces, and the comma after the row
  for (const auto& name : names) {
    held += text_heap(name);
    text += quoted_size(name) + 1 + 1;  // colon, comma
  }
  return held + text;
}

std::size_t value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::number_integer: return fmt::formatted_size("{}", value.get<std::int64_t>());
    case Json::value_t::number_float: return kLongestRealText;
    case Json::value_t::string: {
      const auto& text = value.get_ref<const std::string&>();
      return block(sizeof(std::string)) + text_heap(text) + quoted_size(text);
    }
    case Json::value_t::object: {
      std::size_t held = block(sizeof(Json::object_t)) + kBlobWrapping;
      for (const auto& [name, member] : value.items()) {
        held += block(sizeof(Member)) + quoted_size(name) + answer_size::value(member);
      }
      return held;
    }
    default: return std::string_view("null").size();
  }
}

std::size_t at_least(int type, std::size_t bytes) {
  switch (type) {
    case SQLITE_TEXT: return 2 * bytes;
    case SQLITE_BLOB: return 2 * ((bytes + 2) / 3 * 4);
    default: return 0;
  }
}

}  // namespace db::answer_size
