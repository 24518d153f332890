/*
 * Collects the names from the constants of the modules that use them, so a renamed constant
 * carries over by itself. A module that starts keeping another file in the data folder needs a
 * line here, or its name stays open to page databases.
 */
#include "core/host_files.hpp"

#include "keystore/database_key.hpp"
#include "kv/kv_store.hpp"
#include "modem/commands.hpp"
#include "os/linux/location.hpp"
#include "regions/manager.hpp"
#include "shell/frame_filter.hpp"
#include "sstv/folders.hpp"
#include "update/held_store.hpp"

namespace core {

std::vector<std::string> host_file_names() {
  std::vector<std::string> names = {
      std::string(kv::kStoreFile),
      std::string(keystore::kPlainFile),
      std::string(keystore::kKeyringMarker),
      std::string(os::linux::location::kMarker),
      std::string(modem::kCaptureFile),
      std::string(modem::kCaptureFile) + ".part",  // made there, then moved into place
      std::string(update::kHeldFolder),
      std::string(regions::kFolder),
      std::string(shell::kFilterFolder),
  };
  for (const auto& folder : sstv::kFolders) names.emplace_back(folder.directory);
  return names;
}

}  // namespace core
