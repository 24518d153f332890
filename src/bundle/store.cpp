/*
 * Keeps the bundle record and the archives together in one folder, and clears out what the record
 * no longer names. Both kinds of file are written through common::write_atomic, so a reader finds
 * the old content or the whole new one. An archive and the record naming it are separate writes,
 * so an id whose archive is being saved must be in `saving` for any sweep that runs before the
 * record names it. The free functions at the end wrap the store for callers that go on after a
 * failure: they note the error in the journal instead of returning it.
 */
#include "bundle/store.hpp"

#include <cerrno>
#include <set>
#include <system_error>

#include <unistd.h>

#include <fmt/format.h>

#include "bundle/bundle_id.hpp"
#include "common/atomic_file.hpp"
#include "common/files.hpp"
#include "common/os_error.hpp"
#include "common/utf8.hpp"

namespace bundle {
namespace {

constexpr std::string_view kStateName = "state.json";

std::expected<void, std::string> create_folder(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return std::unexpected(common::os_error(error.value()));
  return {};
}

}  // namespace

// For "X.zip.part" the suffix is cut off and X must be a bundle id. The ends_with test has to come
// first, as it ensures that the subtraction of sizes cannot wrap.
bool is_part_file_name(std::string_view name) {
  constexpr std::string_view kArchivePart = ".zip.part";
  if (name == fmt::format("{}.part", kStateName)) return true;
  return name.ends_with(kArchivePart) && is_bundle_id(name.substr(0, name.size() - kArchivePart.size()));
}

// The read has three outcomes: an error, an empty optional for a file that does not exist, and the
// text. Only the second means "no bundles yet".
std::expected<BundleState, std::string> BundleStore::state() const {
  auto text = common::read_own_if_present(folder_ / kStateName);
  if (!text) return std::unexpected(text.error());
  if (!*text) return BundleState{};
  if (!common::is_utf8(**text)) return std::unexpected(std::string("it is not UTF-8 text"));
  return parse_state(**text);
}

std::expected<void, std::string> BundleStore::write(const BundleState& state) const {
  if (auto folder = create_folder(folder_); !folder) return folder;
  return common::write_atomic(folder_ / kStateName, to_state_json(state));
}

// Builds the set of names to keep, then unlinks the rest. "state.json.part" is not in the set, so
// a leftover is cleared, but a sweep during write() could take the part file away before its
// rename.
void BundleStore::sweep(const BundleState& state, const std::set<std::string>& saving) const {
  std::set<std::string> keep = {std::string(kStateName)};
  for (const Record* r : {state.current ? &*state.current : nullptr, state.previous ? &*state.previous : nullptr,
                          waiting_bundle(state)}) {
    if (r) keep.insert(r->id + ".zip");
  }
  for (const std::string& id : saving) {
    keep.insert(id + ".zip");
    // Both names are kept because the save renames the part file to the archive at a moment the
    // sweep cannot know.
    keep.insert(id + ".zip.part");
  }
  std::error_code error;
  std::filesystem::directory_iterator entries(folder_, error);
  // A folder that was never created also ends here, with nothing to remove.
  if (error) return;
  for (auto it = entries; it != std::filesystem::directory_iterator(); it.increment(error)) {
    if (error) break;
    const auto& path = it->path();
    // unlink leaves sub-folders alone; a failure is tried again at the next sweep.
    if (!keep.contains(path.filename().string())) ::unlink(path.c_str());
  }
}

std::expected<std::filesystem::path, std::string> BundleStore::archive_path(std::string_view id) const {
  if (!is_bundle_id(id)) return std::unexpected(fmt::format("not a bundle id: {}", id));
  return folder_ / fmt::format("{}.zip", id);
}

// Checks only the id, not the content, and does not touch the record.
std::expected<void, std::string> BundleStore::save_archive(std::string_view id,
                                                           std::span<const std::uint8_t> bytes) const {
  auto path = archive_path(id);
  if (!path) return std::unexpected(path.error());
  if (auto folder = create_folder(folder_); !folder) return folder;
  return common::write_atomic(*path, bytes);
}

BundleState read_state(const BundleStore& store, const journal::Journal& journal,
                       const std::set<std::string>& saving) {
  auto state = store.state();
  if (state) return *std::move(state);
  ::unlink((store.folder() / kStateName).c_str());
  // An empty state names no archive, so only those in `saving` survive. With the record unlinked
  // as well, the next state() answers an empty one instead of failing again.
  store.sweep(BundleState{}, saving);
  journal.note(fmt::format("removed every downloaded bundle: their record could not be read ({})", state.error()));
  return BundleState{};
}

// The caller is not told of a failure, so its state in memory may then be ahead of the one on
// disk.
void write_state(const BundleStore& store, const journal::Journal& journal, const BundleState& state) {
  if (auto written = store.write(state); !written) {
    journal.note(fmt::format("could not record the bundles on disk: {}", written.error()));
  }
}

}  // namespace bundle
