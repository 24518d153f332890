#pragma once
// Bodies of the bundle commands that the dispatcher routes. All run on the main thread.

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "bundle/manager.hpp"
#include "shell/app.hpp"

namespace bundle {

// BundleInfo of the record as it is on disk (an unreadable one counts as empty), no download.
std::expected<nlohmann::ordered_json, std::string> bundle_state(const BundleManager& manager);

// True when the window "main" is missing or not visible; otherwise whether it is minimized.
std::expected<nlohmann::json, std::string> bundle_window_hidden(shell::App& app);

// Promotes what waits, loads it, watches it when it has to prove itself, and reloads the
// window. `by` "operator" means the user chose it in About.
std::expected<nlohmann::json, std::string> bundle_apply(shell::App& app, BundleManager& manager, std::string_view by);

// A sign of life of the loaded bundle: its life watch starts counting again.
std::expected<nlohmann::json, std::string> bundle_alive(BundleManager& manager);

// The loaded bundle says that it runs: it is confirmed and no longer watched.
std::expected<nlohmann::json, std::string> bundle_confirm(BundleManager& manager);

}  // namespace bundle
