#pragma once
// Handing a ready installer to its installer: recorded in held.json first, so that the next
// start knows it ran; taken back when the install fails.

#include <filesystem>

#include "common/result.hpp"
#include "update/held_manifest.hpp"
#include "update/manager.hpp"
#include "update/updater.hpp"

namespace update {

// The caller holds the update manager's lock for the whole hand-over. Answers the program to
// start again; fails with "failed to install update {}: {}", which the journal also gets.
common::Result<std::filesystem::path> hand_over(const std::filesystem::path& held_folder, const Ready& ready,
                                                const UpdateRecord& record, Moment moment,
                                                const Environment& environment);

}  // namespace update
