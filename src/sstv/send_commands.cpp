#include "sstv/send_commands.hpp"

#include <fmt/format.h>

#include "sstv/send_options.hpp"
#include "sstv/send_request.hpp"

namespace sstv {
namespace {

std::string invalid_options(std::string_view command, std::string_view why) {
  return fmt::format("invalid args `options` for command `{}`: {}", command, why);
}

}  // namespace

std::expected<Json, std::string> sstv_send_seconds(const nlohmann::json& options) {
  auto o = read_send_options(options);
  if (!o) return std::unexpected(invalid_options("sstv_send_seconds", o.error()));
  auto mode = sstv_modem::mode_named(o->modes_json, o->mode);
  if (!mode) return std::unexpected(mode.error());
  return Json(seconds(*mode, o->cw_id, o->cw_wpm, o->cw_pitch_hz));
}

}  // namespace sstv
