#pragma once
// Map regions: files directly in the data folder's "basemaps" folder, and the downloads
// running into it.

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace regions {

class RegionManager {
 public:
  explicit RegionManager(std::filesystem::path map_folder) : map_folder_(std::move(map_folder)) {}
  const std::filesystem::path& map_folder() const { return map_folder_; }

 private:
  std::filesystem::path map_folder_;
  std::mutex downloads_mutex_;
  std::map<std::string, std::shared_ptr<std::atomic<bool>>> downloads_;  // id → cancel flag
};

}  // namespace regions
