/*
 * Reads the page's JSON options into a `SendOptions`: three fields are required, the Morse fields
 * have defaults, and the route is read last.
 */
#include "sstv/send_options.hpp"

#include "common/record_json.hpp"

namespace sstv {

namespace rj = common::record_json;

std::expected<SendOptions, std::string> read_send_options(const nlohmann::json& options) {
  if (auto object = rj::expect_object(options, "struct SendOptions"); !object) return std::unexpected(object.error());
  SendOptions o;
  // One slot shared by the fields and the route; it is looked at once, at the end, so no half-read
  // options get out.
  std::optional<std::string> error;
  rj::take(rj::required<std::string>(options, "picture"), o.picture, error);
  rj::take(rj::required<std::string>(options, "modesJson"), o.modes_json, error);
  rj::take(rj::required<std::string>(options, "mode"), o.mode, error);
  // With `cwId` absent the text is empty, and an empty text means no identification.
  rj::take(rj::defaulted<std::string>(options, "cwId", ""), o.cw_id, error);
  rj::take(rj::defaulted<double>(options, "cwWpm", 20), o.cw_wpm, error);
  rj::take(rj::defaulted<double>(options, "cwPitchHz", 800), o.cw_pitch_hz, error);
  rj::take(rj::defaulted<bool>(options, "cwHold", false), o.cw_hold, error);
  rj::take(rj::defaulted<double>(options, "cwHoldLevel", 0), o.cw_hold_level, error);
  o.route = sending::read_route_choice(options, error);
  if (error) return std::unexpected(*error);
  return o;
}

}  // namespace sstv
