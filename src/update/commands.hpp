#pragma once
// Bodies of the installer-update commands that the dispatcher routes. The check, the download
// and the install are tasks of the run time; the others run on the main thread.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/event_sink.hpp"
#include "common/result.hpp"
#include "runtime/runtime.hpp"
#include "shell/config.hpp"
#include "update/manager.hpp"
#include "update/updater.hpp"

namespace update {

// Time limits of the feed check and of the installer download.
inline constexpr std::chrono::seconds kCheckLimit{30};
inline constexpr std::chrono::seconds kDownloadLimit{900};

// Asks the installer feed at `base_url` and settles the installer kept on disk with the answer.
// Answers the offer's description, or null when nothing newer is offered.
runtime::Task<common::Result<nlohmann::ordered_json>> update_check(UpdateManager& manager, const shell::Config& config,
                                                                   Environment environment, std::string base_url);

// Downloads the offered installer with "update-progress" events, checks its signature, keeps it
// on disk (or in memory when it cannot be kept) and makes it the ready installer. Answers null.
runtime::Task<common::Result<nlohmann::ordered_json>> update_download(UpdateManager& manager,
                                                                      const shell::Config& config,
                                                                      Environment environment, common::EventSink emit);

// Starts the program again from the given file; never returns in the host.
using Restart = std::function<void(const std::filesystem::path& program)>;

// Hands the ready installer to its installer and, when it ran, restarts the program.
runtime::Task<common::Result<nlohmann::ordered_json>> update_install(UpdateManager& manager, Environment environment,
                                                                     Restart restart);

// Whether the feed, as last asked, still offers the same build as `record`; otherwise "update {}
// is no longer offered: a check during the download found {}".
common::Result<void> still_offered(UpdateManager& manager, const UpdateRecord& record);

// The ready installer's description with `held` true, or null when none is ready.
std::expected<nlohmann::ordered_json, std::string> update_held(UpdateManager& manager);

// Every journal entry, oldest first, and the journal emptied.
std::expected<nlohmann::json, std::string> update_journal_take(const UpdateManager& manager);

}  // namespace update
