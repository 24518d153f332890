#pragma once
// The bundle folder ("bundles" in the held-update folder): "state.json" and one "{id}.zip" per
// downloaded bundle.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "bundle/state.hpp"
#include "journal/journal.hpp"

namespace bundle {

// The bundle folder in the held-update folder.
inline constexpr std::string_view kFolder = "bundles";

// Whether `name` is one the store gives a part file in the bundle folder: "state.json.part" or
// "{bundle id}.zip.part".
bool is_part_file_name(std::string_view name);

class BundleStore {
 public:
  explicit BundleStore(std::filesystem::path folder) : folder_(std::move(folder)) {}

  const std::filesystem::path& folder() const { return folder_; }

  // The record; an empty one when "state.json" does not exist. Any other read failure, text
  // that is not UTF-8 or does not parse is the error text.
  std::expected<BundleState, std::string> state() const;

  // Creates the folder, writes "state.json" through its ".part" file, synced, and renames it.
  std::expected<void, std::string> write(const BundleState& state) const;

  // Removes every file of the folder except "state.json", the archives the record names and
  // those of `saving` (bundle ids) with their part files.
  void sweep(const BundleState& state, const std::set<std::string>& saving = {}) const;

  // "{id}.zip" in the folder. Ids come from files, so anything but a bundle id is refused with
  // "not a bundle id: {}" before a path is made of it.
  std::expected<std::filesystem::path, std::string> archive_path(std::string_view id) const;

  // Keeps a verified archive as "{id}.zip", through its ".part" file, synced.
  std::expected<void, std::string> save_archive(std::string_view id, std::span<const std::uint8_t> bytes) const;

 private:
  std::filesystem::path folder_;
};

// The record for a change; never fails. An unreadable record is removed with every archive but
// those being saved and noted, and an empty one is answered.
BundleState read_state(const BundleStore& store, const journal::Journal& journal,
                       const std::set<std::string>& saving = {});

// Writes the record; a failure is noted and the old "state.json" stays as it was.
void write_state(const BundleStore& store, const journal::Journal& journal, const BundleState& state);

}  // namespace bundle
