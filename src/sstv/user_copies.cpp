#include "sstv/user_copies.hpp"

#include <fmt/format.h>

#include "common/os_error.hpp"
#include "common/utf8.hpp"
#include "sstv/folders.hpp"
#include "sstv/names.hpp"

namespace sstv {
namespace {

constexpr std::string_view kOurFolder = "Pellucor SSTV";

std::string not_saved(std::string_view why) { return fmt::format("Could not save: {}", why); }

// Whether something is there, a dangling link included, as far as the folder lets us see.
bool taken(const std::filesystem::path& path) {
  std::error_code error;
  const auto type = std::filesystem::symlink_status(path, error).type();
  return type != std::filesystem::file_type::not_found && type != std::filesystem::file_type::none;
}

}  // namespace

std::expected<std::string, std::string> copy_into(const std::filesystem::path& source,
                                                  const std::filesystem::path& folder, std::string_view name,
                                                  std::string_view extension) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return std::unexpected(not_saved(common::os_error(error.value())));
  const std::string base = safe_name(name, "SSTV");
  auto target = folder / fmt::format("{}.{}", base, extension);
  for (unsigned n = 2; taken(target); ++n)
    target = folder / fmt::format("{} ({}).{}", base, n, extension);
  // Another program taking the name between the look and the copy is not guarded against.
  std::filesystem::copy_file(source, target, std::filesystem::copy_options::none, error);
  if (error) return std::unexpected(not_saved(common::os_error(error.value())));
  return common::lossy_utf8(target.string());
}

std::expected<std::string, std::string> save_recording(const std::filesystem::path& root, std::string_view address,
                                                       std::string_view name, UserFolderLookup lookup) {
  const auto file = Folders::resolve(root, address);
  if (!file) return std::unexpected(not_saved("no such recording"));
  auto music = lookup(shell::UserFolder::Music);
  if (!music) return std::unexpected(not_saved(fmt::format("this computer has no Music folder ({})", music.error())));
  return copy_into(*file, *music / kOurFolder, name, "wav");
}

std::expected<std::string, std::string> save_to_photos(const std::filesystem::path& root, std::string_view address,
                                                       std::string_view album, std::string_view name,
                                                       UserFolderLookup lookup) {
  const auto file = Folders::resolve(root, address);
  if (!file) return std::unexpected(not_saved("no such picture"));
  auto pictures = lookup(shell::UserFolder::Pictures);
  if (!pictures)
    return std::unexpected(not_saved(fmt::format("this computer has no Pictures folder ({})", pictures.error())));
  return copy_into(*file, *pictures / safe_name(album, kOurFolder), name, "png");
}

}  // namespace sstv
