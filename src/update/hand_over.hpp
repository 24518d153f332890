#pragma once
// Handing a ready installer to its installer: recorded in held.json first, so that the next
// start knows it ran; taken back when the install fails.

#include <filesystem>
#include <functional>

#include "common/result.hpp"
#include "update/held_manifest.hpp"
#include "update/manager.hpp"
#include "update/updater.hpp"

namespace update {

// The caller holds the update manager's folder lock for the whole hand-over, and not the lock
// of its fields: the installer may wait for a password. Answers the program to start again;
// fails with "failed to install update {}: {}", which the journal also gets.
common::Result<std::filesystem::path> hand_over(const std::filesystem::path& held_folder, const Ready& ready,
                                                const UpdateRecord& record, Moment moment,
                                                const Environment& environment);

// Tray Quit's update step: returns at once; on the run time, once no keep, check or other
// hand-over is under way, hands the ready installer (if any) to its installer with the moment
// "quit", writes "update: {}; quitting without installing" to standard error when that fails,
// and then calls `quit`. A second call while the first is under way does nothing.
void hand_over_on_quit(UpdateManager& manager, Environment environment, std::function<void()> quit);

}  // namespace update
