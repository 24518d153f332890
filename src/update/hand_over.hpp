#pragma once
// Handing a ready installer to its installer: recorded in held.json first, so that the next
// start knows it ran; taken back when the install fails.

#include <expected>
#include <filesystem>
#include <string>

#include "update/held_manifest.hpp"
#include "update/manager.hpp"

namespace update {

// The caller holds the update manager's lock for the whole hand-over. Fails with "failed to
// install update {}: {}", which the journal also gets.
std::expected<void, std::string> hand_over(const std::filesystem::path& held_folder, const Ready& ready,
                                           const UpdateRecord& record, Moment moment);

}  // namespace update
