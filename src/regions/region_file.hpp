#pragma once
// Region files: PMTiles version 3 archives, recognised by the first eight bytes of their
// 127-byte header. The host reads nothing else of them; the page gets the header whole.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/region_files.hpp"

namespace regions {

inline constexpr std::size_t kHeaderBytes = common::kRegionHeaderBytes;
using Header = common::RegionHeader;
using common::is_region_header;

struct RegionFile {
  std::string id;
  std::string file_name;
  std::uint64_t bytes = 0;
  std::string header;  // Base64 of the 127 header bytes
};

nlohmann::ordered_json to_json(const RegionFile& file);

// Whether anything is at `path`, a link to nothing included: a file there is never
// overwritten by an import or a download's start.
bool something_at(const std::filesystem::path& path);

// Exactly the first 127 bytes; nothing when the file cannot be opened, is not a regular file (a
// link at its name is not followed; a FIFO or device is never waited on) or is shorter.
std::optional<Header> read_header(const std::filesystem::path& path);

// The region a file in the region folder is, by common::open_region_file's rule: a regular file
// (a link at its name is not one) named "*.pmtiles" in any letter case, at least 127 bytes,
// with a region header. Its id is the name without those eight bytes, as on disk.
std::optional<RegionFile> describe(const std::filesystem::path& path);

struct Measured {
  std::uint64_t bytes = 0;
  std::string header;  // Base64
};

// The size and header of a finished download, when it is a regular file with a region header.
std::optional<Measured> measure_part(const std::filesystem::path& path);

}  // namespace regions
