#include "cw/commands.hpp"

#include <fmt/format.h>

#include "cw/emitter.hpp"

namespace cw {

using Work = std::function<std::expected<Json, std::string>()>;

// Work for the blocking pool is made before the co_await: GCC 12 destroys a lambda with
// captures that is made inside a co_await expression twice.

runtime::Task<std::expected<Json, std::string>> cw_start(shell::App& app, CwManager& cw, nlohmann::json options) {
  auto read = read_start_options(options);
  if (!read) co_return std::unexpected(fmt::format("invalid args `options` for command `cw_start`: {}", read.error()));
  Work work = [manager = cw.shared_from_this(), options = *read, emitter = window(app)]() -> std::expected<Json, std::string> {
    auto route = manager->start_listening(options, emitter);
    if (!route) return std::unexpected(route.error());
    return Json(*route);
  };
  co_return co_await runtime::spawn_blocking<Json>("starting CW", std::move(work));
}

runtime::Task<std::expected<Json, std::string>> cw_stop(CwManager& cw) {
  Work work = [manager = cw.shared_from_this()]() -> std::expected<Json, std::string> {
    manager->stop_listening();
    return Json(true);
  };
  co_return co_await runtime::spawn_blocking<Json>("stopping CW", std::move(work));
}

std::expected<Json, std::string> cw_stats(CwManager& cw) { return cw.listening_stats(); }

}  // namespace cw
