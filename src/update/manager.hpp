#pragma once
// UpdateManager, the state object of installer updates: the offer of the last check, the
// installer that is ready to run, and whether a download runs. One lock guards them all.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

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

// An installer downloaded and verified in this run, or read back from the held-update folder.
struct Ready {
  UpdateRecord record;
  std::vector<std::uint8_t> bytes;

  const std::string& version() const { return record.version; }
};

class UpdateManager {
 public:
  struct Fields {
    std::optional<UpdateRecord> offer;  // of the last successful check
    std::optional<Ready> ready;
    std::optional<std::string> feed;    // base of the last successful check, trimmed
    bool downloading = false;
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

 private:
  const std::filesystem::path held_folder_;
  std::mutex mutex_;
  Fields fields_;
};

// The page's description of an offer: {version, notes, date, currentVersion, held}; `date` is
// the answer's "pub_date" when that is a string.
nlohmann::ordered_json info_of(const UpdateRecord& record, bool held);

}  // namespace update
