#pragma once
// A picture ready to send or export: the mode, the picture fitted to it and the settings of
// the Morse identification after it; the whole sound made from them, and its length.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cw/morse_sender.hpp"
#include "sstv/send_options.hpp"
#include "sstv_modem/mode.hpp"
#include "sstv_modem/sound.hpp"

namespace sstv {

struct Request {
  sstv_modem::SstvMode mode;
  std::vector<std::uint32_t> pixels;  // width × height of the mode, 0xFFRRGGBB
  std::string cw_id;                  // as given; trimmed where it is used
  double cw_wpm = 20;
  double cw_pitch_hz = 800;
  double cw_hold_level = 0.1;
  bool cw_hold = false;
};

// Finds the mode, resolves the picture's address under `root`, decodes and fits the picture.
// Fails with the mode table's text or those of `request_for`.
std::expected<Request, std::string> request(const std::filesystem::path& root, const SendOptions& options);

// Decodes the picture file the address named (none: it named no file) and fits it to the mode.
// Fails with "no picture to send", "no picture at {}: {}" or the decoder's texts.
std::expected<Request, std::string> request_for(sstv_modem::SstvMode mode, const std::optional<std::filesystem::path>& file,
                                                const SendOptions& options);

// The identification after the picture; none without a text or when the sender refuses the
// speed, which leaves it out without a word.
std::optional<cw::MorseSender> id_sound(const Request& request, double rate);

// Half a second of silence, the picture, with an identification a tenth of a second of
// silence and the Morse, then 0.3 s of silence.
std::unique_ptr<sstv_modem::SoundSequence> sound(std::unique_ptr<sstv_modem::AudioSource> picture,
                                                 std::optional<cw::MorseSender> identification, double rate);

// The length of that whole sound, without making it.
double seconds(const sstv_modem::SstvMode& mode, std::string_view cw_id, double cw_wpm, double cw_pitch_hz);

}  // namespace sstv
