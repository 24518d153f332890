#pragma once
// Bodies of the installer-update commands that the dispatcher routes.

#include <expected>
#include <string>

#include <nlohmann/json.hpp>

#include "update/manager.hpp"

namespace update {

// The ready installer's description with `held` true, or null when none is ready.
std::expected<nlohmann::ordered_json, std::string> update_held(UpdateManager& manager);

// Every journal entry, oldest first, and the journal emptied.
std::expected<nlohmann::json, std::string> update_journal_take(const UpdateManager& manager);

}  // namespace update
