#include "regions/region_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/base64.hpp"
#include "common/utf8.hpp"

namespace regions {
namespace {

std::optional<std::uint64_t> regular_size(const std::filesystem::path& path, bool must_be_regular) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  if (must_be_regular && !S_ISREG(info.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_size);
}

std::optional<Header> checked_header(const std::filesystem::path& path, std::uint64_t size) {
  if (size < kHeaderBytes) return std::nullopt;
  auto header = read_header(path);
  if (!header || !is_region_header(*header)) return std::nullopt;
  return header;
}

std::string base64_of(const Header& header) { return common::base64_encode(std::span<const std::uint8_t>(header)); }

}  // namespace

bool something_at(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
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
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  Header header{};
  std::size_t got = 0;
  while (got < header.size()) {
    ssize_t n = ::read(fd, header.data() + got, header.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (got < header.size()) return std::nullopt;
  return header;
}

bool is_region_header(const Header& header) { return std::memcmp(header.data(), "PMTiles", 7) == 0 && header[7] == 3; }

std::optional<RegionFile> describe(const std::filesystem::path& path) {
  auto size = regular_size(path, true);
  if (!size) return std::nullopt;
  const std::string name = path.filename().string();
  if (!common::is_utf8(name) || name.size() < 8) return std::nullopt;
  std::string ending = name.substr(name.size() - 8);
  for (char& c : ending) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  if (ending != ".pmtiles") return std::nullopt;
  auto header = checked_header(path, *size);
  if (!header) return std::nullopt;
  return RegionFile{name.substr(0, name.size() - 8), name, *size, base64_of(*header)};
}

std::optional<Measured> measure_part(const std::filesystem::path& path) {
  auto size = regular_size(path, false);
  if (!size) return std::nullopt;
  auto header = checked_header(path, *size);
  if (!header) return std::nullopt;
  return Measured{*size, base64_of(*header)};
}

}  // namespace regions
