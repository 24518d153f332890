#include "cw/commands.hpp"

#include <fmt/format.h>

#include "cw/send_request.hpp"

namespace cw {
namespace {

constexpr std::string_view kFailed = "Could not send CW: {}";

std::string invalid_options(std::string_view command, std::string_view why) {
  return fmt::format("invalid args `options` for command `{}`: {}", command, why);
}

}  // namespace

std::expected<Json, std::string> cw_send_seconds(const nlohmann::json& options) {
  auto o = read_send_options(options);
  if (!o) return std::unexpected(invalid_options("cw_send_seconds", o.error()));
  auto s = seconds(o->request);
  if (!s) return std::unexpected(fmt::format(kFailed, s.error()));
  return Json(*s);
}

}  // namespace cw
