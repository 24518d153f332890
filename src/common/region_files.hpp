#pragma once
// Map regions are PMTiles version 3 archives kept directly in the region folder. Which files
// there are regions is decided here once, for the list of regions and for the asset protocol
// that serves them to the page, so the page can read exactly the regions it is listed.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "common/regular_file.hpp"

namespace common {

inline constexpr std::size_t kRegionHeaderBytes = 127;
using RegionHeader = std::array<std::uint8_t, kRegionHeaderBytes>;

// The region id a file name stands for: a UTF-8 name ending in ".pmtiles" in any letter case,
// without those eight bytes (as on disk).
std::optional<std::string_view> region_id_of(std::string_view file_name);

// Exactly the first 127 bytes of an opened file, from its start whatever its position; nothing
// when it is shorter or cannot be read.
std::optional<RegionHeader> read_region_header(int fd);

// "PMTiles" then the version byte 3.
bool is_region_header(const RegionHeader& header);

struct OpenedRegion {
  RegularFile file;
  RegionHeader header{};
};

// The region file `file_name` directly in `folder`: a name region_id_of takes, opened as the
// host's own file (a link at the name is no region, while the folder itself may be a link, as
// a region folder kept on another disk is) and holding a region header.
std::optional<OpenedRegion> open_region_file(const std::filesystem::path& folder, std::string_view file_name);

}  // namespace common
