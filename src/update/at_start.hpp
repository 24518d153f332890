#pragma once
// The held-update step of the start: settles what an installer kept on disk means now. It
// removes a copy the running version made obsolete or that cannot be trusted, leaves alone one
// that must not or cannot be installed now, and, for an AppImage, installs a newer held version
// by replacing the AppImage file and restarting. Every outcome is a journal note; nothing here
// fails the start.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "http/client.hpp"
#include "shell/app.hpp"
#include "update/held_store.hpp"
#include "update/updater_config.hpp"

namespace update {

// What the step takes from outside the held-update folder.
struct AtStart {
  std::string running_version;
  std::string package_kind;                       // update::bundle_kind()
  std::optional<std::filesystem::path> appimage;  // appimage_path(getenv("APPIMAGE"))
  std::expected<UpdaterConfig, std::string> updater;
  std::function<std::uint64_t()> clock;  // ms since the Unix epoch
  http::Options feed_client;             // 5 s and the host's user agent
  std::chrono::milliseconds feed_wait;   // the whole wait for the feed: 6 s
};

// The inputs of this process: the running version, the package kind, APPIMAGE, the updater
// settings of `config`, the wall clock and the feed limits.
AtStart at_start_inputs(const shell::Config& config, std::string_view running_version);

// Runs the step. Answers the AppImage to restart from when a newer one was put in place,
// otherwise nothing: the start goes on.
std::optional<std::filesystem::path> settle_held_update(const HeldStore& store, const AtStart& inputs);

// The setup hook's step: settles the held update and, when a newer AppImage is in place,
// restarts from it (does not return then).
void at_start(shell::App& app, const std::filesystem::path& held_folder, std::string_view running_version);
void at_start(shell::App& app, const HeldStore& store, const AtStart& inputs);

}  // namespace update
