#include "core/part_files_left.hpp"

#include <string>
#include <string_view>

#include <fmt/format.h>

#include "bundle/store.hpp"
#include "common/part_files.hpp"
#include "modem/commands.hpp"
#include "regions/manager.hpp"
#include "regions/part_file.hpp"
#include "sstv/folders.hpp"
#include "sstv/png_file.hpp"
#include "update/held_store.hpp"

namespace core {
namespace {

namespace fs = std::filesystem;

bool is_capture_part(std::string_view name) { return name == fmt::format("{}.part", modem::kCaptureFile); }

// Each folder with the part files the host writes there.
struct Kind {
  fs::path folder;  // in the data folder
  bool (*ours)(std::string_view name);
};

}  // namespace

void remove_part_files_left(const fs::path& data_folder) {
  const Kind kinds[] = {
      {fs::path(), is_capture_part},
      {fs::path(update::kHeldFolder), update::HeldStore::is_part_file_name},
      {fs::path(update::kHeldFolder) / bundle::kFolder, bundle::is_part_file_name},
      {fs::path(regions::kFolder), regions::is_part_file_name},
      // Received pictures and their previews; the other SSTV folders hold no part files.
      {sstv::Folders::folder(fs::path(), sstv::Folder::Pictures), sstv::is_png_part_name},
      {sstv::Folders::folder(fs::path(), sstv::Folder::Live), sstv::is_png_part_name},
  };
  for (const Kind& kind : kinds) common::remove_part_files(data_folder, kind.folder, kind.ours);
}

}  // namespace core
