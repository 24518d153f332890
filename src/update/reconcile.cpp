/*
 * Compares the held record with the current offer and answers with the checked bytes, with what
 * was dropped, or with neither. The record is judged before the installer file is opened, so a
 * copy of another build is removed without being read.
 */
#include "update/reconcile.hpp"

#include <fmt/format.h>

#include "common/regular_file.hpp"
#include "update/read_and_verify.hpp"

namespace update {

std::optional<Build> build_of(const std::optional<UpdateRecord>& record) {
  if (!record) return std::nullopt;
  return Build{record->version, record->signature};
}

bool keep_ready(const std::optional<Build>& a, const std::optional<Build>& b) { return a == b; }

std::string describe(const std::optional<std::string>& offered_version) {
  if (!offered_version) return "the feed no longer offers it";
  return fmt::format("the feed now offers {}", *offered_version);
}

Reconciled reconcile(const HeldStore& store, std::string_view key_text, const std::optional<Build>& offer,
                     bool ready_in_memory) {
  auto read = store.manifest();
  // Clears the store first, then reports, so a Dropped result always follows a call to clear.
  auto drop = [&](std::string version, std::string reason) {
    store.clear();
    return Reconciled{std::nullopt, Dropped{std::move(version), std::move(reason)}};
  };
  // The outer failure is an unreadable record; the inner empty value below means there is no
  // record.
  if (!read) return drop("of unknown version", fmt::format("its record could not be read ({})", read.error()));
  if (!*read) {
    store.clear();  // leftovers of an interrupted keep
    return {};
  }
  const HeldManifest& held = **read;
  // The signature counts too: the same version signed anew is another build and is dropped.
  if (!offer || !keep_ready(Build{held.version, held.signature}, offer)) {
    return drop(held.version, describe(offer ? std::optional(offer->version) : std::nullopt));
  }
  // Both fields stay empty here: the held file is kept but not read again.
  if (ready_in_memory) return {};

  auto file = common::open_own(store.installer_path());
  if (!file) return drop(held.version, fmt::format("the installer could not be opened: {}", file.error()));
  auto bytes = read_and_verify(file->fd.get(), held, key_text);
  if (!bytes) return drop(held.version, bytes.error());
  return Reconciled{*std::move(bytes), std::nullopt};
}

}  // namespace update
