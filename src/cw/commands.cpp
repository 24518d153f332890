#include "cw/commands.hpp"

#include <fmt/format.h>

#include "cw/emitter.hpp"
#include "cw/send.hpp"
#include "cw/send_request.hpp"

namespace cw {
namespace {

constexpr std::string_view kFailed = "Could not send CW: {}";

using sending::invalid_options;

}  // namespace

std::expected<Json, std::string> cw_send_seconds(const nlohmann::json& options) {
  auto o = read_send_options(options);
  if (!o) return std::unexpected(invalid_options("cw_send_seconds", o.error()));
  auto s = seconds(o->request);
  if (!s) return std::unexpected(fmt::format(kFailed, s.error()));
  return Json(*s);
}

runtime::Task<std::expected<Json, std::string>> cw_send(shell::App& app, std::shared_ptr<CwManager> cw,
                                                        sending::TncLookup tnc_of, nlohmann::json options) {
  auto o = read_send_options(options);
  if (!o) co_return std::unexpected(invalid_options("cw_send", o.error()));
  // Made before the co_await: GCC 12 destroys a lambda with captures made inside a co_await
  // expression twice.
  std::function<std::expected<Json, std::string>()> work = [&app, cw = std::move(cw), tnc_of = std::move(tnc_of),
                                                            o = std::move(*o)]() -> std::expected<Json, std::string> {
    auto via = start_sending(*cw, tnc_of, o, window(app));
    if (!via) return std::unexpected(fmt::format(kFailed, via.error()));
    return Json(*via);
  };
  co_return co_await runtime::spawn_blocking<Json>("sending CW", std::move(work));
}

std::expected<Json, std::string> cw_stop_sending(CwManager& cw) {
  cw.sending().stop();
  return Json(nullptr);
}

std::expected<Json, std::string> cw_is_sending(CwManager& cw) { return Json(cw.sending().sending()); }

}  // namespace cw
