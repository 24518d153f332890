/*
 * Makes a request from the page's options and turns it into sound. `request` finds the mode and
 * the file, and `request_for` decodes the picture and fits it to the mode's size. Later `id_sound`
 * makes the Morse for a given rate and `sound` puts it in sequence with the picture and the
 * silences. `seconds` adds up the same parts as `sound`, so the two must be changed together.
 */
#include "sstv/send_request.hpp"

#include <cerrno>
#include <cstdio>

#include <fmt/format.h>

#include "common/os_error.hpp"
#include "common/regular_file.hpp"
#include "common/utf8.hpp"
#include "sstv/folders.hpp"
#include "sstv/picture.hpp"

namespace sstv {
namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// Drops the fraction of a sample: 0.3 s at 11025 gives 3307, not 3307.5.
std::int64_t samples_of(double seconds, double rate) { return static_cast<std::int64_t>(seconds * rate); }

// A blank text and settings the sender refuses both end as none, so callers need not tell them
// apart.
std::optional<cw::MorseSender> identification(std::string_view cw_id, double wpm, double pitch_hz, double rate) {
  const auto text = common::trim_white_space(cw_id);
  if (text.empty()) return std::nullopt;
  auto sender = cw::MorseSender::with_spacing(text, wpm, wpm, pitch_hz, rate);
  if (!sender) return std::nullopt;
  return std::move(*sender);
}

}  // namespace

std::expected<Request, std::string> request(const std::filesystem::path& root, const SendOptions& options) {
  auto mode = sstv_modem::mode_named(options.modes_json, options.mode);
  if (!mode) return std::unexpected(mode.error());
  return request_for(std::move(*mode), Folders::resolve(root, options.picture), options);
}

std::expected<Request, std::string> request_for(sstv_modem::SstvMode mode, const std::optional<std::filesystem::path>& file,
                                                const SendOptions& options) {
  if (!file) return std::unexpected(std::string("no picture to send"));
  // Only a regular file of its SSTV folder: neither a planted link nor a FIFO.
  auto in = common::open_regular_in_folder(*file);
  if (!in) return std::unexpected(fmt::format("no picture at {}: {}", file->string(), in.error()));
  std::unique_ptr<std::FILE, FileCloser> opened(::fdopen(in->fd.get(), "rb"));
  if (!opened) return std::unexpected(fmt::format("no picture at {}: {}", file->string(), common::os_error(errno)));
  // `fdopen` took the descriptor over, so `in` gives it up and only `fclose` closes it; had
  // `fdopen` failed, `in` would still own it.
  in->fd.release();
  auto decoded = decode_png(opened.get(), *file);
  if (!decoded) return std::unexpected(decoded.error());
  Request r;
  // Comes before `mode` is moved into the request, since it reads the size from it.
  r.pixels = fit(*decoded, static_cast<std::uint32_t>(mode.width), static_cast<std::uint32_t>(mode.height));
  r.mode = std::move(mode);
  r.cw_id = options.cw_id;
  r.cw_wpm = options.cw_wpm;
  r.cw_pitch_hz = options.cw_pitch_hz;
  r.cw_hold_level = sending::hold_level(options.cw_hold_level);
  r.cw_hold = options.cw_hold;
  return r;
}

std::optional<cw::MorseSender> id_sound(const Request& request, double rate) {
  auto sender = identification(request.cw_id, request.cw_wpm, request.cw_pitch_hz, rate);
  if (!sender) return std::nullopt;
  sender->set_hold(request.cw_hold);
  auto held = std::move(*sender).hold_share(request.cw_hold_level);
  if (!held) return std::nullopt;
  return std::move(*held);
}

std::unique_ptr<sstv_modem::SoundSequence> sound(std::unique_ptr<sstv_modem::AudioSource> picture,
                                                 std::optional<cw::MorseSender> identification, double rate) {
  std::vector<std::unique_ptr<sstv_modem::AudioSource>> parts;
  parts.push_back(std::make_unique<sstv_modem::Silence>(samples_of(0.5, rate)));
  parts.push_back(std::move(picture));
  if (identification) {
    parts.push_back(std::make_unique<sstv_modem::Silence>(samples_of(0.1, rate)));
    parts.push_back(std::make_unique<cw::MorseSender>(std::move(*identification)));
  }
  parts.push_back(std::make_unique<sstv_modem::Silence>(samples_of(0.3, rate)));
  return std::make_unique<sstv_modem::SoundSequence>(std::move(parts));
}

// For 256 lines, 1 line a scan, 400 ms a scan and no lead-in, the picture takes (102400 + 910) /
// 1000 = 103.31 s; the silences of 0.5 s and 0.3 s make it 104.11 s without an identification.
double seconds(const sstv_modem::SstvMode& mode, std::string_view cw_id, double cw_wpm, double cw_pitch_hz) {
  // 910 ms is the VIS header.
  const double picture =
      (static_cast<double>(mode.height / mode.lines_per_scan) * mode.scan_ms + mode.lead_in_ms + 910) / 1000;
  double id = 0;
  // The 0.1 s is the silence before the Morse, so it counts only when there is an identification.
  if (auto sender = identification(cw_id, cw_wpm, cw_pitch_hz, 48000)) id = sender->seconds() + 0.1;
  return picture + 0.5 + id + 0.3;
}

}  // namespace sstv
