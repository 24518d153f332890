#include "update/hand_over.hpp"

#include <fmt/format.h>

#include "common/now_ms.hpp"
#include "journal/journal.hpp"
#include "update/held_store.hpp"
#include "update/bundle_kind.hpp"
#include "update/install.hpp"

namespace update {

std::expected<void, std::string> hand_over(const std::filesystem::path& held_folder, const Ready& ready,
                                           const UpdateRecord& record, Moment moment) {
  HeldStore store(held_folder);
  journal::Journal journal(held_folder);
  const std::string& version = record.version;
  if (auto marked = store.mark_handed_over(version, HandOver{common::now_ms(), moment}); !marked) {
    journal.note(fmt::format("could not record that the installer for {} is being run: {}", version, marked.error()));
  }
  journal.note(fmt::format("installing {}, {}", version,
                           moment == Moment::Quit ? "on tray Quit: the app stays closed afterwards"
                                                  : "on Restart in About: the installer starts the app again"));
  auto installed = install(bundle_kind(), ready.bytes, held_folder);
  if (installed) return {};

  if (auto held = store.manifest(); held && *held) {
    HeldManifest cleared = **held;
    cleared.handed_over.reset();
    (void)store.write_manifest(cleared);
  }
  std::string failure = fmt::format("failed to install update {}: {}", version, installed.error());
  journal.note(failure);
  return std::unexpected(failure);
}

}  // namespace update
