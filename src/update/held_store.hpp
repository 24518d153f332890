#pragma once
// The installer kept in the held-update folder ("update" in the data folder), with its record.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "update/held_manifest.hpp"

namespace update {

// The held-update folder in the data folder; it also holds the journal and the web bundles.
inline constexpr std::string_view kHeldFolder = "update";

class HeldStore {
 public:
  explicit HeldStore(std::filesystem::path folder) : folder_(std::move(folder)) {}

  const std::filesystem::path& folder() const { return folder_; }

  static constexpr std::string_view kManifestFile = "held.json";
  static constexpr std::string_view kInstallerFile = "held-setup.exe";

  std::filesystem::path manifest_path() const { return folder_ / kManifestFile; }
  std::filesystem::path installer_path() const { return folder_ / kInstallerFile; }
  // Whether `name` is the part file of the record or of the installer.
  static bool is_part_file_name(std::string_view name);

  // Nothing when no installer is held; the error text when "held.json" cannot be read or is not
  // a valid record.
  std::expected<std::optional<HeldManifest>, std::string> manifest() const;

  // "held.json" through its ".part" file, synced, then renamed.
  std::expected<void, std::string> write_manifest(const HeldManifest& manifest) const;

  // Removes the record, the installer and their ".part" files, ignoring every failure. The
  // journal and the bundle folder stay.
  void clear() const;

  // Keeps a verified installer: the old record goes first, the installer is written, and only
  // then the new record, so a record always describes a complete installer. `between` (tests
  // only) runs after the installer's write. Whoever else changes the folder must not come in
  // between: the update manager's folder lock keeps them apart.
  std::expected<void, std::string> keep(std::string_view version, std::string_view signature,
                                        std::optional<std::string> feed, std::span<const std::uint8_t> bytes,
                                        const std::function<void()>& between = {}) const;

  // Records (or, given nothing, clears) the hand-over of the installer for `version`. Fails with
  // "nothing is held on disk" or "the copy on disk is {}".
  std::expected<void, std::string> mark_handed_over(std::string_view version,
                                                    std::optional<HandOver> hand_over) const;

 private:
  std::filesystem::path folder_;
};

}  // namespace update
