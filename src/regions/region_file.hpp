#pragma once
// Region files: PMTiles version 3 archives, recognised by the first eight bytes of their
// 127-byte header. The host reads nothing else of them; the page gets the header whole.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace regions {

inline constexpr std::size_t kHeaderBytes = 127;
using Header = std::array<std::uint8_t, kHeaderBytes>;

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

// The same of an opened regular file, from its start whatever its position.
std::optional<Header> read_header(int fd);

// "PMTiles" then the version byte 3.
bool is_region_header(const Header& header);

// The region a file in the region folder is: a regular file (a link at its name is not one)
// named "*.pmtiles" in any letter case, at least 127 bytes, with a region header. Its id is the
// name without those eight bytes, as on disk.
std::optional<RegionFile> describe(const std::filesystem::path& path);

struct Measured {
  std::uint64_t bytes = 0;
  std::string header;  // Base64
};

// The size and header of a finished download, when it is a regular file with a region header.
std::optional<Measured> measure_part(const std::filesystem::path& path);

}  // namespace regions
