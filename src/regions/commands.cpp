#include "regions/commands.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <algorithm>
#include <functional>
#include <cerrno>
#include <vector>

#include <fmt/format.h>

#include "common/os_error.hpp"
#include "common/scope_exit.hpp"
#include "common/utf8.hpp"
#include "regions/download.hpp"
#include "regions/name.hpp"
#include "regions/region_file.hpp"
#include "shell/app.hpp"

namespace regions {
namespace {

namespace fs = std::filesystem;

bool is_regular(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Moves the finished copy over to its name unless something took that name meanwhile (EEXIST).
// Answers 0 or the system's error number.
int move_into_place(const fs::path& part, const fs::path& destination) {
  if (::renameat2(AT_FDCWD, part.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without that flag: a hard link does not replace either.
  if (::link(part.c_str(), destination.c_str()) != 0) return errno;
  ::unlink(part.c_str());
  return 0;
}

// The copy goes to the name's part file, which no listing shows and which the name's claim
// keeps from a download or another import of it, and only a complete copy takes the name.
common::Result<RegionFile> import_file(RegionManager& manager, const std::string& source_path) {
  const fs::path source(source_path);
  if (!is_regular(source)) return std::unexpected(fmt::format("no file at {}", source_path));
  const std::string file_name = source.filename().string();
  if (file_name.empty() || !common::is_utf8(file_name)) {
    return std::unexpected(fmt::format("{} has no usable file name", source_path));
  }
  auto name = region_name(file_name);
  if (!name) return std::unexpected(name.error());
  const fs::path destination = manager.dir() / name->file_name;
  if (something_at(destination)) return std::unexpected(std::string("exists"));
  auto header = read_header(source);
  if (!header || !is_region_header(*header)) return std::unexpected(std::string("invalid"));
  if (auto made = manager.ensure_dir(); !made) return std::unexpected(made.error());
  if (!manager.claim(name->file_name)) return std::unexpected(std::string("exists"));
  common::ScopeExit claimed([&] { manager.release(name->file_name); });

  const fs::path part = manager.dir() / fmt::format("{}.part", name->file_name);
  auto failed = [&](int error) {
    ::unlink(part.c_str());
    return std::unexpected(
        fmt::format("failed to copy {} to {}: {}", source_path, destination.string(), common::os_error(error)));
  };
  ::unlink(part.c_str());  // left by an import or download that was cut short
  std::error_code error;
  fs::copy_file(source, part, error);
  if (!error) fs::permissions(part, fs::status(source).permissions(), error);
  if (error) return failed(error.value());
  if (manager.while_importing) manager.while_importing();
  if (int moved = move_into_place(part, destination); moved == EEXIST) {
    ::unlink(part.c_str());
    return std::unexpected(std::string("exists"));
  } else if (moved != 0) {
    return failed(moved);
  }
  auto region = describe(destination);
  if (!region) {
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
