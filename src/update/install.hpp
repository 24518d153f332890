#pragma once
// Runs an installer for the kind of package this program came as.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "update/updater.hpp"

namespace update {

// An AppImage takes the place of the running file (APPIMAGE). A .deb or .rpm is written into a
// folder of its own that only this user can enter, created for it, and goes from there to the
// system's package tool behind pkexec, which asks for the password; the folder goes afterwards.
// Any other kind fails. Answers the program to start again.
common::Result<std::filesystem::path> install(const Environment& environment, std::span<const std::uint8_t> bytes);

// Starts args[0] (looked up on PATH) with the arguments and waits for it; fails unless it ends
// with status 0.
common::Result<void> run_program(const std::vector<std::string>& args);

}  // namespace update
