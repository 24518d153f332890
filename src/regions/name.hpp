#pragma once
// Region ids: the one guard between a name from the page (or a picked file) and a path in the
// region folder.

#include <expected>
#include <string>
#include <string_view>

namespace regions {

struct RegionName {
  std::string id;         // ASCII letters, digits, '-', '.', '_'; never empty, never dots alone
  std::string file_name;  // id + ".pmtiles"
};

// Trims white space, refuses path separators and "..", drops a ".pmtiles" ending in any letter
// case, and turns every other character into '_'. Error texts quote `name` as received.
std::expected<RegionName, std::string> region_name(std::string_view name);

}  // namespace regions
