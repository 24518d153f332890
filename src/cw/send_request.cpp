/*
 * Turns the page's JSON options into a request, and a request into either the length of its sound
 * or the sound itself. Both results build a fresh sender through SendRequest::sender, so the
 * sender's own checks on speed and spacing run there and not while the options are read. The
 * length and the sound must agree on the silences around the Morse.
 */
#include "cw/send_request.hpp"

#include "common/record_json.hpp"

namespace cw {

namespace rj = common::record_json;

std::expected<MorseSender, std::string> SendRequest::sender(double rate) const {
  auto made = MorseSender::with_spacing(text, wpm, spacing_wpm, pitch_hz, rate);
  if (!made) return std::unexpected(made.error());
  made->set_hold(hold);
  return std::move(*made).hold_share(hold_level);
}

std::expected<SendOptions, std::string> read_send_options(const nlohmann::json& options) {
  if (auto object = rj::expect_object(options, "struct SendOptions"); !object) return std::unexpected(object.error());
  SendOptions o;
  SendRequest& r = o.request;
  std::optional<std::string> error;
  double spacing = 0, level = 0;
  rj::take(rj::required<std::string>(options, "text"), r.text, error);
  rj::take(rj::required<double>(options, "wpm"), r.wpm, error);
  rj::take(rj::defaulted<double>(options, "spacingWpm", 0), spacing, error);
  rj::take(rj::required<double>(options, "pitchHz"), r.pitch_hz, error);
  rj::take(rj::defaulted<bool>(options, "hold", false), r.hold, error);
  rj::take(rj::defaulted<double>(options, "holdLevel", 0), level, error);
  o.route = sending::read_route_choice(options, error);
  if (error) return std::unexpected(*error);
  // Needs `wpm` read already: at 20 WPM a spacing of 0 or -5 becomes 20, while 12 stays 12.
  r.spacing_wpm = spacing > 0 ? spacing : r.wpm;
  r.hold_level = sending::hold_level(level);
  return o;
}

std::expected<double, std::string> seconds(const SendRequest& request) {
  auto sender = request.sender(48000);
  if (!sender) return std::unexpected(sender.error());
  return sender->seconds() + 0.3 + 0.2;
}

std::expected<Sound, std::string> sound(const SendRequest& request, double rate) {
  auto sender = request.sender(rate);
  if (!sender) return std::unexpected(sender.error());
  Sound made;
  // Taken before the sender moves into the sequence: the shared pointer lets the caller follow the
  // place in the text afterwards.
  made.position = sender->position();
  std::vector<std::unique_ptr<sstv_modem::AudioSource>> parts;
  // At 48000 samples a second this is 14400 silent samples, and the tail below 9600.
  parts.push_back(std::make_unique<sstv_modem::Silence>(static_cast<std::int64_t>(0.3 * rate)));
  parts.push_back(std::make_unique<MorseSender>(std::move(*sender)));
  parts.push_back(std::make_unique<sstv_modem::Silence>(static_cast<std::int64_t>(0.2 * rate)));
  made.sequence = std::make_unique<sstv_modem::SoundSequence>(std::move(parts));
  return made;
}

}  // namespace cw
