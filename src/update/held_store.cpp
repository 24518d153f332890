/*
 * Keeps one installer and its record as two files in a folder. The record is the sign that an
 * installer is held: keep removes it first and writes it last, and manifest reads it without
 * looking at the installer. The class takes no lock itself, so callers must keep writers apart.
 */
#include "update/held_store.hpp"

#include <cerrno>
#include <system_error>

#include <unistd.h>

#include <fmt/format.h>

#include "common/atomic_file.hpp"
#include "common/files.hpp"
#include "common/now_ms.hpp"
#include "common/os_error.hpp"
#include "common/utf8.hpp"

namespace update {

using common::os_error;

// The outer result tells whether reading worked, the inner optional whether there is a record.
// Callers must test both before using the value.
std::expected<std::optional<HeldManifest>, std::string> HeldStore::manifest() const {
  auto text = common::read_own_if_present(manifest_path());
  if (!text) return std::unexpected(text.error());
  if (!*text) return std::optional<HeldManifest>();
  if (!common::is_utf8(**text)) return std::unexpected(std::string("it is not UTF-8 text"));
  auto record = parse_held(**text);
  if (!record) return std::unexpected(record.error());
  return std::optional<HeldManifest>(*std::move(record));
}

std::expected<void, std::string> HeldStore::write_manifest(const HeldManifest& manifest) const {
  return common::write_atomic(manifest_path(), to_held_json(manifest));
}

// The 5 is the length of ".part". With the size fixed, prefix and suffix together mean an exact
// match: "held.json.part" has 9 + 5 characters and passes, "held.json.old.part" does not.
bool HeldStore::is_part_file_name(std::string_view name) {
  for (std::string_view file : {kManifestFile, kInstallerFile}) {
    if (name.size() == file.size() + 5 && name.starts_with(file) && name.ends_with(".part")) return true;
  }
  return false;
}

// The record goes first, so a stop halfway does not leave it describing an installer that is
// already gone.
void HeldStore::clear() const {
  for (const auto& path : {manifest_path(), common::part_path(manifest_path()), installer_path(),
                           common::part_path(installer_path())}) {
    ::unlink(path.c_str());
  }
}

std::expected<void, std::string> HeldStore::keep(std::string_view version, std::string_view signature,
                                                 std::optional<std::string> feed,
                                                 std::span<const std::uint8_t> bytes,
                                                 const std::function<void()>& between) const {
  std::uint64_t held_at = common::now_ms();
  std::error_code error;
  std::filesystem::create_directories(folder_, error);
  if (error) return std::unexpected(os_error(error.value()));
  // A record that was not there is fine, but any other failure ends the keep before the installer
  // is touched; otherwise the old record could end up beside new bytes. If a later write fails,
  // nothing counts as held.
  if (::unlink(manifest_path().c_str()) != 0 && errno != ENOENT) return std::unexpected(os_error(errno));
  if (auto written = common::write_atomic(installer_path(), bytes); !written) return written;
  if (between) between();
  return write_manifest(HeldManifest{std::string(version), std::string(signature), bytes.size(), held_at,
                                     std::move(feed), std::nullopt});
}

// Reads the record, changes one field and writes it all back, so a writer in between would be
// overwritten. The version test keeps a hand-over from being noted on a different installer.
std::expected<void, std::string> HeldStore::mark_handed_over(std::string_view version,
                                                             std::optional<HandOver> hand_over) const {
  auto record = manifest();
  if (!record) return std::unexpected(record.error());
  if (!*record) return std::unexpected(std::string("nothing is held on disk"));
  if ((*record)->version != version) return std::unexpected(fmt::format("the copy on disk is {}", (*record)->version));
  (*record)->handed_over = hand_over;
  return write_manifest(**record);
}

}  // namespace update
