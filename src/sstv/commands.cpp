/*
 * Turns command arguments into calls on the SstvManager or its data folder, and the outcomes into
 * JSON. Starting and stopping are packed as Work and awaited on the blocking pool, while the other
 * commands run directly on the calling thread.
 */
#include "sstv/commands.hpp"

#include "common/invalid_arg.hpp"
#include "sstv/emitter.hpp"
#include "sstv/files.hpp"

namespace sstv {

using Work = std::function<std::expected<Json, std::string>()>;

// Work for the blocking pool is made before the co_await: GCC 12 destroys a lambda with
// captures that is made inside a co_await expression twice.

runtime::Task<std::expected<Json, std::string>> sstv_start(shell::App& app, SstvManager& sstv, nlohmann::json options) {
  // Options that cannot be read are answered here, before any work reaches the pool.
  auto read = read_start_options(options);
  if (!read) co_return std::unexpected(common::invalid_arg("options", "sstv_start", read.error()));
  // The work shares ownership of the manager, which must therefore already be held by a
  // shared_ptr. window(app) is called here, not on the pool, and only its result is captured.
  Work work = [manager = sstv.shared_from_this(), options = std::move(*read),
               emitter = window(app)]() -> std::expected<Json, std::string> {
    auto route = manager->start_listening(options, emitter);
    if (!route) return std::unexpected(route.error());
    return Json(*route);
  };
  co_return co_await runtime::spawn_blocking<Json>("starting SSTV", std::move(work));
}

runtime::Task<std::expected<Json, std::string>> sstv_stop(SstvManager& sstv) {
  Work work = [manager = sstv.shared_from_this()]() -> std::expected<Json, std::string> {
    manager->stop_listening();
    return Json(true);
  };
  co_return co_await runtime::spawn_blocking<Json>("stopping SSTV", std::move(work));
}

std::expected<Json, std::string> sstv_set_locked_mode(SstvManager& sstv, std::string name) {
  sstv.set_locked_mode(std::move(name));
  return Json(nullptr);
}

std::expected<Json, std::string> sstv_stats(SstvManager& sstv) { return sstv.listening_stats(); }

std::expected<nlohmann::json, std::string> sstv_delete_files(SstvManager& sstv, const std::vector<std::string>& names) {
  // The nullptr below becomes a JSON null held as a success value, not an error.
  delete_files(sstv.data_folder(), names);
  return nullptr;
}

std::expected<nlohmann::json, std::string> sstv_sweep(SstvManager& sstv, const std::vector<std::string>& keep, double now) {
  sweep(sstv.data_folder(), keep, now);
  return nullptr;
}

}  // namespace sstv
