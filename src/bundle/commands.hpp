#pragma once
// Bodies of the bundle commands that the dispatcher routes. The feed check and the download
// are tasks of the run time; the others run on the main thread.

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "bundle/manager.hpp"
#include "common/event_sink.hpp"
#include "common/result.hpp"
#include "http/client.hpp"
#include "runtime/runtime.hpp"
#include "shell/app.hpp"

namespace bundle {

// Time limits of the feed check's and the download's requests.
inline constexpr std::chrono::seconds kCheckLimit{30};
inline constexpr std::chrono::seconds kDownloadLimit{900};
// The largest archive announced or received: 60 MiB.
inline constexpr std::uint64_t kLargestArchive = 62'914'560;

// Asks the feed at `base_url` (with `client`, its limit included) and decides what waits for
// the next start: the offer after a download, a bundle still on disk, the built-in bundle, or
// nothing. Answers BundleInfo, whose `download` says whether an offer was kept for downloading.
runtime::Task<common::Result<nlohmann::ordered_json>> bundle_check(BundleManager& manager, http::Options client,
                                                                   std::string base_url);

// Downloads the kept offer with "bundle-progress" events, checks the archive completely, keeps
// it and makes it the waiting bundle. Answers BundleInfo.
runtime::Task<common::Result<nlohmann::ordered_json>> bundle_download(BundleManager& manager, http::Options client,
                                                                      common::EventSink emit);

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
