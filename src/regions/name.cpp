/*
 * Turns a name from outside into a region id and file name, or an error. The order matters: white
 * space goes first, separators and ".." are refused on the trimmed text, one ending is dropped,
 * and only then is each remaining character mapped. The result is checked once more, since
 * dropping the ending can leave nothing.
 */
#include "regions/name.hpp"

#include <fmt/format.h>

#include "common/utf8.hpp"

namespace regions {
namespace {

constexpr std::string_view kSuffix = ".pmtiles";

bool continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

bool ends_with_suffix(std::string_view name) {
  if (name.size() < kSuffix.size()) return false;
  std::string_view tail = name.substr(name.size() - kSuffix.size());
  // Eight bytes that start inside a character are no ending.
  if (continuation_byte(tail[0])) return false;
  for (std::size_t i = 0; i < tail.size(); ++i) {
    char c = tail[i];
    // Folds ASCII capitals only, so the locale plays no part.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != kSuffix[i]) return false;
  }
  return true;
}

bool kept(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

}  // namespace

std::expected<RegionName, std::string> region_name(std::string_view name) {
  std::string_view trimmed = common::trim_white_space(name);
  if (trimmed.find_first_of("/\\") != std::string_view::npos) {
    return std::unexpected(fmt::format("region name must not contain a path separator: {}", name));
  }
  if (trimmed.find("..") != std::string_view::npos) {
    return std::unexpected(fmt::format("region name must not contain '..': {}", name));
  }
  if (ends_with_suffix(trimmed)) trimmed.remove_suffix(kSuffix.size());

  // One '_' per character, whatever its length in bytes.
  std::string id;
  // "Zürich 1" becomes "Z_rich_1": the first byte of ü gives the '_', its second adds nothing.
  for (char c : trimmed) {
    if (kept(c)) id.push_back(c);
    else if (!continuation_byte(c)) id.push_back('_');
  }
  // An empty id gives npos too, so ".pmtiles" is refused here along with ".".
  if (id.find_first_not_of('.') == std::string::npos) {
    return std::unexpected(fmt::format("'{}' is not a usable region name", name));
  }
  return RegionName{id, id + std::string(kSuffix)};
}

}  // namespace regions
