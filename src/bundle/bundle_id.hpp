#pragma once

#include <string>
#include <string_view>

namespace bundle {

// Exactly 64 characters 0-9 or a-f. Ids read from files are checked with this before any path
// is built from them.
bool is_bundle_id(std::string_view id);

// How journal notes name a bundle: the first 12 characters of a valid id; otherwise the first 12
// bytes when they end on a character boundary, else the whole id.
std::string short_id(std::string_view id);

}  // namespace bundle
