/*
 * Decides whether a file is a map region, by its name first and then by its leading bytes.
 * open_region_file runs the steps in order: name, opening, header read, header check. The first
 * step that fails ends it with nothing, and the reason is not passed on.
 */
#include "common/region_files.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/utf8.hpp"

namespace common {

namespace {

constexpr std::string_view kSuffix = ".pmtiles";

}  // namespace

std::optional<std::string_view> region_id_of(std::string_view file_name) {
  // The length test keeps the subtraction below from wrapping; a bare ".pmtiles" passes and gives
  // an empty id.
  if (!is_utf8(file_name) || file_name.size() < kSuffix.size()) return std::nullopt;
  const std::string_view ending = file_name.substr(file_name.size() - kSuffix.size());
  for (std::size_t i = 0; i < ending.size(); ++i) {
    char c = ending[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != kSuffix[i]) return std::nullopt;
  }
  return file_name.substr(0, file_name.size() - kSuffix.size());
}

std::optional<RegionHeader> read_region_header(int fd) {
  RegionHeader header{};
  std::size_t got = 0;
  while (got < header.size()) {
    // A single pread may bring fewer bytes than asked, so each round continues at `got`; 0 means
    // the file ended early.
    ssize_t n = ::pread(fd, header.data() + got, header.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got < header.size()) return std::nullopt;
  return header;
}

bool is_region_header(const RegionHeader& header) {
  // The version is the byte value 3, not the character '3'.
  return std::memcmp(header.data(), "PMTiles", 7) == 0 && header[7] == 3;
}

std::optional<OpenedRegion> open_region_file(const std::filesystem::path& folder, std::string_view file_name) {
  // Only a name directly in the folder; one with a NUL byte would open what its first part names.
  if (!region_id_of(file_name) || file_name.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
    return std::nullopt;
  }
  auto file = open_own(folder / file_name);
  if (!file) return std::nullopt;
  // Read through the descriptor that is returned, so the header belongs to that file even if the
  // name is replaced meanwhile.
  auto header = read_region_header(file->fd.get());
  if (!header || !is_region_header(*header)) return std::nullopt;
  return OpenedRegion{std::move(*file), *header};
}

}  // namespace common
