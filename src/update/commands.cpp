/*
 * Two short commands: one describes the ready installer, the other takes the journal's entries.
 */
#include "update/commands.hpp"

#include "journal/journal.hpp"

namespace update {

std::expected<nlohmann::ordered_json, std::string> update_held(UpdateManager& manager) {
  // Held until the description is built, so no task can drop the record meanwhile.
  auto fields = manager.lock();
  if (!fields->ready) return nlohmann::ordered_json(nullptr);
  return info_of(fields->ready->record, true);
}

std::expected<nlohmann::json, std::string> update_journal_take(const UpdateManager& manager) {
  return journal::Journal(manager.held_folder()).take();
}

}  // namespace update
