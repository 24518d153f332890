#include "regions/commands.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <vector>

#include <fmt/format.h>

#include "common/os_error.hpp"
#include "common/regular_file.hpp"
#include "common/scope_exit.hpp"
#include "common/utf8.hpp"
#include "regions/disk_room.hpp"
#include "regions/download.hpp"
#include "regions/name.hpp"
#include "regions/part_file.hpp"
#include "regions/region_file.hpp"
#include "shell/app.hpp"

namespace regions {
namespace {

namespace fs = std::filesystem;

// A link at the name is not one: region files are never followed out of their folder.
bool is_regular(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The import's name in the texts of the region limits.
constexpr std::string_view kImporting = "import";

// Copied in pieces of this size, each weighed against the region limits before it is written.
constexpr std::size_t kCopyPiece = 1 << 20;

// Copies the opened source to the part file from its first byte to its end, within the largest
// region and the free margin even when the source grows while it is copied. The program's end
// stops it at the next piece.
common::Result<void> copy_into(const RegionManager& manager, const common::RegularFile& source,
                               const std::string& source_path, PartFile& part, DiskRoom& room) {
  const DownloadSettings& settings = manager.download_settings();
  std::vector<char> piece(kCopyPiece);
  std::uint64_t copied = 0;
  for (;;) {
    if (manager.ending()) return std::unexpected(std::string("canceled"));
    ssize_t n = ::pread(source.fd.get(), piece.data(), piece.size(), static_cast<off_t>(copied));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(fmt::format("failed to read {}: {}", source_path, common::os_error(errno)));
    if (n == 0) return {};
    const auto size = static_cast<std::uint64_t>(n);
    if (copied + size > settings.largest) return std::unexpected(larger_than_a_region(kImporting, settings.largest));
    if (auto taken = room.take(size); !taken) return taken;
    if (auto written = part.write({piece.data(), static_cast<std::size_t>(n)}); !written) return written;
    copied += size;
  }
}

// The copy goes to the name's part file, which no listing shows and which the name's claim
// keeps from a download or another import of it, and only a complete copy takes the name. The
// source is opened once, as a regular file and without waiting: a FIFO or device picked (or
// put at the name after it was picked) is refused, never waited on or read without end.
common::Result<RegionFile> import_file(RegionManager& manager, const std::string& source_path) {
  const fs::path source(source_path);
  errno = 0;  // a refusal after a successful open leaves errno alone
  auto opened = common::open_regular(source);
  if (!opened) {
    if (errno == ENOENT) return std::unexpected(fmt::format("no file at {}", source_path));
    return std::unexpected(fmt::format("failed to open {}: {}", source_path, opened.error()));
  }
  const std::string file_name = source.filename().string();
  if (file_name.empty() || !common::is_utf8(file_name)) {
    return std::unexpected(fmt::format("{} has no usable file name", source_path));
  }
  auto name = region_name(file_name);
  if (!name) return std::unexpected(name.error());
  const fs::path destination = manager.dir() / name->file_name;
  if (something_at(destination)) return std::unexpected(std::string("exists"));
  auto header = common::read_region_header(opened->fd.get());
  if (!header || !is_region_header(*header)) return std::unexpected(std::string("invalid"));
  const DownloadSettings& settings = manager.download_settings();
  const auto size = static_cast<std::uint64_t>(opened->info.st_size);
  if (size > settings.largest) return std::unexpected(larger_than_a_region(kImporting, settings.largest));
  if (auto made = manager.ensure_dir(); !made) return std::unexpected(made.error());
  if (!manager.claim(name->file_name)) return std::unexpected(std::string("exists"));
  common::ScopeExit claimed([&] { manager.release(name->file_name); });

  DiskRoom room(kImporting, manager.dir(), settings.free_margin, settings.free_space);
  if (auto fits = room.fits(size); !fits) return std::unexpected(fits.error());
  PartFile part(manager.dir() / fmt::format("{}.part", name->file_name));
  if (auto created = part.create(); !created) return std::unexpected(created.error());
  if (auto mode = part.set_mode(opened->info.st_mode & 0777); !mode) return std::unexpected(mode.error());
  if (auto copied = copy_into(manager, *opened, source_path, part, room); !copied) return std::unexpected(copied.error());
  if (auto closed = part.close(); !closed) return std::unexpected(closed.error());
  if (manager.while_importing) manager.while_importing();
  if (auto moved = part.move_to_new(destination); !moved) return std::unexpected(moved.error());
  auto region = describe(destination);
  if (!region) {
    std::error_code error;
    fs::remove(destination, error);
    return std::unexpected(std::string("invalid"));
  }
  return *region;
}

}  // namespace

std::expected<nlohmann::ordered_json, std::string> regions_list(const RegionManager& manager) {
  std::error_code error;
  fs::directory_iterator it(manager.dir(), error);
  if (error == std::errc::no_such_file_or_directory) return nlohmann::ordered_json::array();
  if (error) {
    return std::unexpected(fmt::format("failed to read {}: {}", manager.dir().string(), common::os_error(error.value())));
  }
  std::vector<RegionFile> found;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    if (auto region = describe(manager.dir() / it->path().filename())) found.push_back(std::move(*region));
  }
  // Byte order, so "A" comes before "a" and a prefix before what it begins.
  std::stable_sort(found.begin(), found.end(), [](const RegionFile& a, const RegionFile& b) { return a.id < b.id; });
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& region : found) out.push_back(to_json(region));
  return out;
}

std::expected<nlohmann::ordered_json, std::string> region_delete(const RegionManager& manager, const std::string& id) {
  auto name = region_name(id);
  if (!name) return std::unexpected(name.error());
  const fs::path path = manager.dir() / name->file_name;
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(fmt::format("failed to delete {}: {}", path.string(), common::os_error(errno)));
  }
  return nullptr;
}

std::expected<nlohmann::ordered_json, std::string> region_path(const RegionManager& manager, const std::string& id) {
  auto name = region_name(id);
  if (!name) return std::unexpected(name.error());
  const fs::path path = manager.dir() / name->file_name;
  if (!is_regular(path)) return std::unexpected(fmt::format("no region '{}' at {}", id, path.string()));
  return common::lossy_utf8(path.string());
}

runtime::Task<common::Result<nlohmann::ordered_json>> region_import(RegionManager& manager, std::string source_path) {
  // A region file may be gigabytes: the copy runs on the blocking pool, in its turn among the
  // downloads and imports.
  auto turn = co_await manager.turns().wait_turn();
  // Named, not temporaries of the co_await expression: GCC 12 may destroy those twice.
  std::function<common::Result<RegionFile>()> work = [&manager, source_path] {
    return import_file(manager, source_path);
  };
  std::string word = "importing the region";
  auto region = co_await runtime::spawn_blocking<RegionFile>(std::move(word), std::move(work));
  if (!region) co_return std::unexpected(region.error());
  co_return to_json(*region);
}

runtime::Task<common::Result<nlohmann::ordered_json>> region_download(shell::App& app, RegionManager& manager,
                                                                      std::string id, std::string file_name,
                                                                      std::string url, std::uint64_t expected_bytes) {
  DownloadRequest request{std::move(id), std::move(file_name), std::move(url), expected_bytes};
  // Events go out from the download itself; a failure to send one changes nothing. Named, not
  // a temporary of the co_await expression: GCC 12 may destroy those twice.
  std::function<void(const Progress&)> progress = [&app](const Progress& step) {
    app.emit("region-progress", to_json(step));
  };
  auto region = co_await download(manager, std::move(request), std::move(progress));
  if (!region) co_return std::unexpected(region.error());
  co_return to_json(*region);
}

std::expected<nlohmann::ordered_json, std::string> region_cancel(RegionManager& manager, const std::string& id) {
  manager.cancel(id);
  return nullptr;
}

}  // namespace regions
