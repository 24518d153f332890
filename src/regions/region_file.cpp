#include "regions/region_file.hpp"

#include <sys/stat.h>

#include "common/base64.hpp"
#include "common/regular_file.hpp"

namespace regions {
namespace {

struct Opened {
  std::uint64_t bytes = 0;
  Header header{};
};

// The size and header of the regular file at `path`, both of the one file opened: a link at
// the name is not followed (what it leads to may lie anywhere), and a name swapped for a FIFO or
// device between two looks is refused, never waited on.
std::optional<Opened> open_region(const std::filesystem::path& path) {
  auto file = common::open_own(path);
  if (!file) return std::nullopt;
  auto header = common::read_region_header(file->fd.get());
  if (!header) return std::nullopt;
  return Opened{static_cast<std::uint64_t>(file->info.st_size), *header};
}

std::optional<Opened> region_of(const std::filesystem::path& path) {
  auto opened = open_region(path);
  if (!opened || !is_region_header(opened->header)) return std::nullopt;
  return opened;
}

std::string base64_of(const Header& header) { return common::base64_encode(std::span<const std::uint8_t>(header)); }

}  // namespace

bool something_at(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

nlohmann::ordered_json to_json(const RegionFile& file) {
  nlohmann::ordered_json out;
  out["id"] = file.id;
  out["fileName"] = file.file_name;
  out["bytes"] = file.bytes;
  out["header"] = file.header;
  return out;
}

std::optional<Header> read_header(const std::filesystem::path& path) {
  auto opened = open_region(path);
  if (!opened) return std::nullopt;
  return opened->header;
}

std::optional<RegionFile> describe(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  auto region = common::open_region_file(path.parent_path(), name);
  if (!region) return std::nullopt;
  return RegionFile{std::string(*common::region_id_of(name)), name,
                    static_cast<std::uint64_t>(region->file.info.st_size), base64_of(region->header)};
}

std::optional<Measured> measure_part(const std::filesystem::path& path) {
  auto region = region_of(path);
  if (!region) return std::nullopt;
  return Measured{region->bytes, base64_of(region->header)};
}

}  // namespace regions
