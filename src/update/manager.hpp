#pragma once
// UpdateManager, the state object of installer updates: the offer of the last check, the
// installer that is ready to run, and whether a download runs, under one lock held only for a
// look or a change; and the lock of the held-update folder, held across its slow work.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/async_mutex.hpp"

namespace update {

// What the installer feed offered, as the updater read it.
struct UpdateRecord {
  std::string version;          // offered
  std::string current_version;  // running, as the updater reports it
  std::optional<std::string> notes;
  nlohmann::json raw;  // the feed's whole answer
  std::string signature;
  std::string download_url;
};

using Installer = std::shared_ptr<const std::vector<std::uint8_t>>;

inline Installer installer_of(std::vector<std::uint8_t> bytes) {
  return std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
}

// An installer downloaded and verified in this run, or read back from the held-update folder.
// Its bytes are shared, so a hand-over runs them without holding the manager's lock.
struct Ready {
  UpdateRecord record;
  Installer bytes;

  const std::string& version() const { return record.version; }
};

class UpdateManager {
 public:
  struct Fields {
    std::optional<UpdateRecord> offer;  // of the last successful check
    std::optional<Ready> ready;
    std::optional<std::string> feed;    // base of the last successful check, trimmed
    bool downloading = false;
    bool quitting = false;  // tray Quit is handing over: a second Quit changes nothing
  };

  // The fields, locked for as long as this lives.
  class Locked {
   public:
    Fields* operator->() { return fields_; }
    Fields& operator*() { return *fields_; }

   private:
    friend class UpdateManager;
    Locked(std::mutex& mutex, Fields& fields) : lock_(mutex), fields_(&fields) {}
    std::unique_lock<std::mutex> lock_;
    Fields* fields_;
  };

  // Nothing offered, nothing ready, no download running.
  explicit UpdateManager(std::filesystem::path held_folder) : held_folder_(std::move(held_folder)) {}

  const std::filesystem::path& held_folder() const { return held_folder_; }
  Locked lock() { return Locked(mutex_, fields_); }

  // Held by tasks across a download's keep, a check's reconcile and a hand-over, each with the
  // changes of `offer` and `ready` that go with it, so that none of them comes between the
  // steps of another. The main thread never takes it.
  runtime::AsyncMutex& folder_lock() { return folder_lock_; }

  // The program is ending: a feed check or a download under way stops within about a second
  // without keeping anything, and none starts any more. Any thread.
  void stop_requests() { ending_ = true; }
  const std::atomic<bool>& ending() const { return ending_; }

  // Tests only: runs inside a download's keep, between the installer's write and its record's.
  std::function<void()> while_keeping;

 private:
  const std::filesystem::path held_folder_;
  std::mutex mutex_;
  Fields fields_;
  runtime::AsyncMutex folder_lock_;
  std::atomic<bool> ending_{false};
};

// The page's description of an offer: {version, notes, date, currentVersion, held}; `date` is
// the answer's "pub_date" when that is a string.
nlohmann::ordered_json info_of(const UpdateRecord& record, bool held);

}  // namespace update
