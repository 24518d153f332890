#include "regions/manager.hpp"

#include <atomic>

#include <fmt/format.h>

#include "common/os_error.hpp"

namespace regions {
namespace {

std::atomic<std::uint64_t> largest_for_tests{0};
std::atomic<std::uint64_t> free_margin_for_tests{0};

}  // namespace

DownloadSettings standard_download_settings() {
  DownloadSettings settings;
  if (auto largest = largest_for_tests.load(); largest > 0) settings.largest = largest;
  if (auto margin = free_margin_for_tests.load(); margin > 0) settings.free_margin = margin;
  return settings;
}

void set_disk_limits_for_tests(std::uint64_t largest, std::uint64_t free_margin) {
  largest_for_tests.store(largest);
  free_margin_for_tests.store(free_margin);
}

std::expected<void, std::string> RegionManager::ensure_dir() const {
  std::error_code error;
  std::filesystem::create_directories(dir_, error);
  if (!error && !std::filesystem::is_directory(dir_)) error = std::make_error_code(std::errc::not_a_directory);
  if (error) return std::unexpected(fmt::format("failed to create {}: {}", dir_.string(), common::os_error(error.value())));
  return {};
}

std::shared_ptr<http::Cancel> RegionManager::start(const std::string& id) {
  auto cancel = std::make_shared<http::Cancel>();
  std::lock_guard lock(mutex_);
  running_[id] = cancel;
  return cancel;
}

void RegionManager::finish(const std::string& id, const std::shared_ptr<http::Cancel>& cancel) {
  std::lock_guard lock(mutex_);
  auto it = running_.find(id);
  if (it != running_.end() && it->second == cancel) running_.erase(it);
}

void RegionManager::cancel(const std::string& id) {
  std::shared_ptr<http::Cancel> found;
  {
    std::lock_guard lock(mutex_);
    auto it = running_.find(id);
    if (it != running_.end()) found = it->second;
  }
  if (found) found->cancel();
}

bool RegionManager::claim(const std::string& file_name) {
  std::lock_guard lock(mutex_);
  return writing_.insert(file_name).second;
}

void RegionManager::release(const std::string& file_name) {
  std::lock_guard lock(mutex_);
  writing_.erase(file_name);
}

}  // namespace regions
