/*
 * Keeps the downloads under way and the file names being written. A download calls start before it
 * waits for its turn and finish once it is over; in between, cancel and stop_all reach it through
 * the handles both sides share. One mutex guards this state.
 */
#include "regions/manager.hpp"

#include <atomic>

#include <fmt/format.h>

#include "common/os_error.hpp"

namespace regions {
namespace {

std::atomic<std::uint64_t> largest_for_tests{0};
std::atomic<std::uint64_t> free_margin_for_tests{0};

}  // namespace

std::string larger_than_a_region(std::string_view work, std::uint64_t largest) {
  return fmt::format("{} failed: the region is larger than {} bytes, the most a region may hold", work, largest);
}

DownloadSettings standard_download_settings() {
  DownloadSettings settings;
  // Zero means no test value was set, so the default stays.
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

Registered RegionManager::start(const std::string& id) {
  Registered download{std::make_shared<http::Cancel>(), std::make_shared<runtime::Turns::Stop>(false)};
  // Under the same lock as stop_all: a download is either in the list copied there or sees ending_
  // here.
  std::lock_guard lock(mutex_);
  // One that comes after the end began is cancelled from its start, and waits for no turn: it
  // writes nothing.
  if (ending_) {
    download.cancel->cancel();
    download.waiting->store(true);
  }
  // Replaces an older download under the same id, which stays in live_ so that stop_all still
  // reaches it.
  running_[id] = download;
  live_.push_back(download);
  return download;
}

void RegionManager::finish(const std::string& id, const Registered& download) {
  std::lock_guard lock(mutex_);
  auto it = running_.find(id);
  // The cancel pointer tells downloads apart: when A and then B start under one id, A's finish
  // leaves B's entry in place.
  if (it != running_.end() && it->second.cancel == download.cancel) running_.erase(it);
  std::erase_if(live_, [&](const Registered& live) { return live.cancel == download.cancel; });
}

void RegionManager::stop_all() {
  std::vector<Registered> all;
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
    all = live_;
  }
  // The cancels first: a download that leaves its wait this way finds itself cancelled.
  for (const Registered& download : all) download.cancel->cancel();
  turns_.end_all();
}

void RegionManager::cancel(const std::string& id) {
  Registered found;
  {
    std::lock_guard lock(mutex_);
    auto it = running_.find(id);
    if (it == running_.end()) return;
    // Copied, so the handles outlive the entry if finish erases it once the lock is gone.
    found = it->second;
  }
  // The cancel first: a download that leaves its wait this way finds itself cancelled.
  found.cancel->cancel();
  turns_.end(found.waiting);
}

bool RegionManager::claim(const std::string& file_name) {
  std::lock_guard lock(mutex_);
  // False when the name is already held; only a caller that got true may release it, or it would
  // free another's claim.
  return writing_.insert(file_name).second;
}

void RegionManager::release(const std::string& file_name) {
  std::lock_guard lock(mutex_);
  writing_.erase(file_name);
}

}  // namespace regions
