/*
 * Turns the page's CW calls into calls on the manager and their outcomes into JSON or an error
 * text. Options are read before any work is made, so bad ones are refused without reaching the
 * pool. Starting, stopping and sending may wait for threads or devices and run as blocking work,
 * while the remaining commands answer directly on the calling thread.
 */
#include "cw/commands.hpp"

#include <fmt/format.h>

#include "common/invalid_arg.hpp"
#include "cw/emitter.hpp"
#include "cw/send.hpp"
#include "cw/send_request.hpp"

namespace cw {
namespace {

using Work = std::function<std::expected<Json, std::string>()>;

// For options that were read but could not be sent; options that cannot be read get the
// invalid-argument text instead.
constexpr std::string_view kNotSent = "Could not send CW: {}";

}  // namespace

// Work for the blocking pool is made before the co_await: GCC 12 destroys a lambda with
// captures that is made inside a co_await expression twice.

runtime::Task<std::expected<Json, std::string>> cw_start(shell::App& app, CwManager& cw, nlohmann::json options) {
  auto read = read_start_options(options);
  if (!read) co_return std::unexpected(common::invalid_arg("options", "cw_start", read.error()));
  // The work holds a shared pointer to the manager, so the manager outlives a start still waiting
  // in the pool. The emitter is made here, on the caller's side.
  Work work = [manager = cw.shared_from_this(), options = *read,
               emitter = window(app)]() -> std::expected<Json, std::string> {
    auto route = manager->start_listening(options, emitter);
    // Passed on unchanged, since start_listening has already worded it for the user.
    if (!route) return std::unexpected(route.error());
    return Json(*route);
  };
  co_return co_await runtime::spawn_blocking<Json>("starting CW", std::move(work));
}

runtime::Task<std::expected<Json, std::string>> cw_stop(CwManager& cw) {
  Work work = [manager = cw.shared_from_this()]() -> std::expected<Json, std::string> {
    // On the pool because this may wait for the reading thread up to the manager's join limit. The
    // answer is true even when nothing was listening.
    manager->stop_listening();
    return Json(true);
  };
  co_return co_await runtime::spawn_blocking<Json>("stopping CW", std::move(work));
}

std::expected<Json, std::string> cw_stats(CwManager& cw) { return cw.listening_stats(); }

std::expected<Json, std::string> cw_send_seconds(const nlohmann::json& options) {
  auto o = read_send_options(options);
  if (!o) return std::unexpected(common::invalid_arg("options", "cw_send_seconds", o.error()));
  // Works from the request alone, so the length can be asked for while nothing is being sent.
  auto s = seconds(o->request);
  if (!s) return std::unexpected(fmt::format(kNotSent, s.error()));
  return Json(*s);
}

runtime::Task<std::expected<Json, std::string>> cw_send(shell::App& app, CwManager& cw, sending::TncLookup tnc_of,
                                                        nlohmann::json options) {
  auto o = read_send_options(options);
  if (!o) co_return std::unexpected(common::invalid_arg("options", "cw_send", o.error()));
  // The application is captured by reference, unlike the manager, and so must outlive the work.
  // Success means that sending has started, not that it is over; the end comes as the
  // "cw-send-finished" event.
  Work work = [&app, manager = cw.shared_from_this(), tnc_of = std::move(tnc_of),
               o = std::move(*o)]() -> std::expected<Json, std::string> {
    auto via = start_sending(*manager, tnc_of, o, window(app));
    if (!via) return std::unexpected(fmt::format(kNotSent, via.error()));
    return Json(*via);
  };
  co_return co_await runtime::spawn_blocking<Json>("sending CW", std::move(work));
}

std::expected<Json, std::string> cw_stop_sending(CwManager& cw) {
  // Asks for the stop without waiting for the thread, unlike CwManager::stop_sending.
  cw.sending().stop();
  return Json(nullptr);
}

std::expected<Json, std::string> cw_is_sending(CwManager& cw) { return Json(cw.sending().sending()); }

}  // namespace cw
