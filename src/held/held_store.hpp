#pragma once
// The held-update folder ("update" in the data folder): the kept installer with its record,
// and the journal that every subsystem writes its decisions to.

#include <filesystem>
#include <string_view>

namespace held {

class HeldStore {
 public:
  explicit HeldStore(std::filesystem::path folder) : folder_(std::move(folder)) {}

  const std::filesystem::path& folder() const { return folder_; }

  // Appends one journal line and copies it to standard error. Never fails towards the caller
  // and may be called from any thread.
  void note(std::string_view text) const;

 private:
  std::filesystem::path folder_;
};

}  // namespace held
