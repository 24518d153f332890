#pragma once
// Map regions: files directly in the data folder's "basemaps" folder, and the downloads
// running into it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "http/connection.hpp"
#include "http/stream.hpp"
#include "regions/disk_room.hpp"
#include "runtime/turns.hpp"

namespace regions {

// The region folder in the data folder.
inline constexpr std::string_view kFolder = "basemaps";

// The largest region a download may bring: twice what a basemap of the whole planet weighs as
// one PMTiles file (about 120 GB), so no map the page can use is cut off, while a server that
// sends without end is stopped.
inline constexpr std::uint64_t kLargestRegion = 256ull << 30;  // 256 GiB

// "{work} failed: the region is larger than {largest} bytes, the most a region may hold".
std::string larger_than_a_region(std::string_view work, std::uint64_t largest);

// The most downloads and imports under way at once, each on a thread of the blocking pool; the
// others wait their turn in the order the page asked, holding no thread, so downloads from a
// server that never answers cannot take the threads the page's databases and files need. A
// download is bound by the network link and an import by the disk: a few at once already share
// all either gives.
inline constexpr std::size_t kMostAtOnce = 4;

struct DownloadSettings {
  http::Connection connection{.connect_timeout = std::chrono::seconds(30), .protocols = "http,https", .ca_file = {}, .resolve = {}};
  long max_redirects = 10;
  // The longest wait for the answer's head, and for each next piece of the body.
  std::chrono::milliseconds quiet{std::chrono::seconds(60)};
  std::uint64_t largest = kLargestRegion;
  std::uint64_t free_margin = kFreeMargin;  // left free on the region folder's disk
  FreeSpace free_space = regions::free_space;
};

// The standard settings, with the largest region and the free margin a test program set in
// their place.
DownloadSettings standard_download_settings();
// For the test program only: its end-to-end tests meet these limits with small downloads.
void set_disk_limits_for_tests(std::uint64_t largest, std::uint64_t free_margin);

// A download registered under the page's id: its cancel, and the stop of its turn while it
// waits for one.
struct Registered {
  std::shared_ptr<http::Cancel> cancel;
  std::shared_ptr<runtime::Turns::Stop> waiting;
};

class RegionManager {
 public:
  explicit RegionManager(std::filesystem::path dir, DownloadSettings settings = {})
      : dir_(std::move(dir)), settings_(std::move(settings)) {}

  const std::filesystem::path& dir() const { return dir_; }
  const DownloadSettings& download_settings() const { return settings_; }

  // Creates the region folder with its parents; an existing folder is no error.
  std::expected<void, std::string> ensure_dir() const;

  // Registers a download under the page's id; an older download under the same id keeps
  // running but can no longer be cancelled.
  Registered start(const std::string& id);
  // Removes the entry under `id` while it still is this download's.
  void finish(const std::string& id, const Registered& download);
  // Cancels the download registered under `id`, if any, also while it waits for its turn.
  void cancel(const std::string& id);
  // The program is ending: every download cancels, also one no longer reachable by its id, and
  // so does every one registered later; imports stop at their next piece. Any thread.
  void stop_all();
  bool ending() const { return ending_.load(); }

  // The downloads and imports under way, and those waiting for their turn.
  runtime::Turns& turns() { return turns_; }

  // A file name a download or an import is writing (its part file): a second one is refused.
  bool claim(const std::string& file_name);
  void release(const std::string& file_name);

  // Tests only: runs when an import's copy is complete and not yet under its name.
  std::function<void()> while_importing;

 private:
  std::filesystem::path dir_;
  DownloadSettings settings_;
  std::mutex mutex_;
  std::map<std::string, Registered> running_;  // guarded by mutex_
  std::vector<Registered> live_;               // every download not finished yet; guarded by mutex_
  std::atomic<bool> ending_{false};            // written under mutex_
  std::set<std::string> writing_;              // guarded by mutex_
  runtime::Turns turns_{kMostAtOnce};
};

}  // namespace regions
