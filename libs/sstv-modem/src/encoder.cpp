/*
 * Produces a picture's sound as a run of sine tones. queue_ holds pairs of milliseconds and hertz;
 * read() takes them one by one and refills it when empty, first with the optional header, then
 * with one scan at a time, so a whole picture is never queued at once. One phase runs through all
 * the tones, which keeps the wave continuous where the frequency changes.
 */
#include "sstv_modem/encoder.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <fmt/format.h>

namespace sstv_modem {
namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

// Pixels hold red, green and blue from bit 16 down; the top byte is ignored.
double red(std::uint32_t p) { return (p >> 16) & 0xFF; }
double green(std::uint32_t p) { return (p >> 8) & 0xFF; }
double blue(std::uint32_t p) { return p & 0xFF; }

}  // namespace

// Black gives 16 and white about 235. The weights of U and of V each add up to zero, so any grey
// gives 128 for both.
double SstvColour::rgb_to_y(double r, double g, double b) { return 16.0 + (65.738 * r + 129.057 * g + 25.064 * b) / 256.0; }
double SstvColour::rgb_to_u(double r, double g, double b) { return 128.0 + (-37.945 * r - 74.494 * g + 112.439 * b) / 256.0; }
double SstvColour::rgb_to_v(double r, double g, double b) { return 128.0 + (112.439 * r - 94.154 * g - 18.285 * b) / 256.0; }

std::expected<SstvEncoder, std::string> SstvEncoder::create(SstvMode mode, std::vector<std::uint32_t> pixels, double rate) {
  // pixel() indexes without checking the column, so the size must match exactly: 320x240 needs
  // 76800 values.
  if (pixels.size() != static_cast<std::size_t>(mode.width * mode.height))
    return std::unexpected(fmt::format("picture is not {}x{}", mode.width, mode.height));
  return SstvEncoder(std::move(mode), std::move(pixels), rate);
}

SstvEncoder::SstvEncoder(SstvMode mode, std::vector<std::uint32_t> pixels, double rate)
    : mode_(std::move(mode)), pixels_(std::move(pixels)), rate_(rate), vis_(mode_.vis) {}

std::uint32_t SstvEncoder::pixel(std::int64_t row, std::int64_t column) const {
  // A pair of rows can reach past an odd height: with 5 rows, scan 4 of an alternating mode asks
  // for rows 4 and 5 and gets row 4 twice.
  row = std::min(row, mode_.height - 1);
  return pixels_[static_cast<std::size_t>(row * mode_.width + column)];
}

void SstvEncoder::queue_header() {
  queue_.insert(queue_.end(), {{300, 1900}, {10, 1200}, {300, 1900}, {30, 1200}});
  int ones = 0;
  // Bits go out lowest first, 1100 Hz for a one and 1300 Hz for a zero. Code 44 is sent as 0, 0,
  // 1, 1, 0, 1, 0; its three ones make the parity bit a one.
  for (int bit = 0; bit < 7; ++bit) {
    bool one = (vis_ >> bit) & 1;
    ones += one;
    queue_.emplace_back(30, one ? 1100 : 1300);
  }
  queue_.emplace_back(30, ones % 2 ? 1100 : 1300);  // even parity over all eight bits
  queue_.emplace_back(30, 1200);
  if (mode_.lead_in_ms > 0) queue_.emplace_back(mode_.lead_in_ms, 1200);
}

// Averages a chroma component over the rows that share it. Scan 5 covers rows 10 and 11 when a
// scan carries two lines, rows 4 and 5 with two alternating layouts, and otherwise row 5 alone.
double SstvEncoder::level(std::uint64_t scan, std::int64_t column, double (*conversion)(double, double, double)) const {
  auto s = static_cast<std::int64_t>(scan);
  std::int64_t rows[2];
  std::size_t count = 2;
  if (mode_.lines_per_scan == 2) {
    rows[0] = 2 * s;
    rows[1] = 2 * s + 1;
  } else if (mode_.layouts.size() == 2) {
    // Two alternating layouts carry one chroma component each: a pair of scans shares both.
    rows[0] = s & ~std::int64_t{1};
    rows[1] = s | 1;
  } else {
    rows[0] = s;
    count = 1;
  }
  double sum = 0;
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t p = pixel(rows[i], column);
    sum += conversion(red(p), green(p), blue(p));
  }
  return sum / static_cast<double>(count);
}

void SstvEncoder::queue_scan() {
  const std::uint64_t s = scans_queued_++;
  // Layouts take turns by scan number, starting with the first.
  const Layout& layout = mode_.layouts[s % mode_.layouts.size()];
  const std::int64_t line = static_cast<std::int64_t>(s) * mode_.lines_per_scan;
  const double width = static_cast<double>(mode_.width);
  for (const Segment& segment : layout) {
    if (segment.kind == SegmentKind::Sync) {
      queue_.emplace_back(segment.ms, 1200);
      continue;
    }
    if (segment.kind == SegmentKind::Tone) {
      queue_.emplace_back(segment.ms, segment.hz);
      continue;
    }
    // Each pixel becomes its own tone with an equal share of the segment.
    const double ms = segment.ms / width;
    for (std::int64_t k = 0; k < mode_.width; ++k) {
      double v = 0;
      switch (segment.channel) {
        case PixelChannel::R: v = red(pixel(line, k)); break;
        case PixelChannel::G: v = green(pixel(line, k)); break;
        case PixelChannel::B: v = blue(pixel(line, k)); break;
        case PixelChannel::Y:
        case PixelChannel::Y2: {
          std::uint32_t p = pixel(segment.channel == PixelChannel::Y ? line : line + 1, k);
          v = SstvColour::rgb_to_y(red(p), green(p), blue(p));
          break;
        }
        case PixelChannel::U: v = level(s, k, SstvColour::rgb_to_u); break;
        case PixelChannel::V: v = level(s, k, SstvColour::rgb_to_v); break;
      }
      queue_.emplace_back(ms, pixel_hz(v));
    }
  }
}

std::optional<std::size_t> SstvEncoder::read(std::span<float> buffer) {
  const auto scans = static_cast<std::uint64_t>(mode_.scans());
  std::size_t written = 0;
  for (; written < buffer.size(); ++written) {
    // Tones end at fractional sample positions. At 48000 Hz, tones of 0.275 ms end at 13.2, 26.4,
    // 39.6, 52.8 and 66, so they last 14, 13, 13, 13 and 13 samples.
    if (tone_end_ <= static_cast<double>(samples_done_)) {
      if (queue_.empty()) {
        // The header can only come at the first refill; later ones add scans until none are left.
        if (!started_) {
          started_ = true;
          if (vis_header_) queue_header();
          else if (scans_queued_ < scans) queue_scan();
        } else if (scans_queued_ < scans) {
          queue_scan();
        }
        if (queue_.empty()) break;  // the sound has ended
      }
      auto [ms, hz] = queue_.front();
      queue_.pop_front();
      frequency_ = hz;
      // Ends stay on the exact cumulative schedule, so rounding never adds up.
      tone_end_ += ms * rate_ / 1000.0;
    }
    phase_ += kTwoPi * frequency_ / rate_;
    if (phase_ > kTwoPi) phase_ -= kTwoPi;
    buffer[written] = static_cast<float>(std::sin(phase_) * level_);
    ++samples_done_;
  }
  // The last samples are returned as a short count, and the end is reported on the next read. An
  // empty buffer gives 0, not the end.
  if (written == 0 && !buffer.empty()) return std::nullopt;
  return written;
}

}  // namespace sstv_modem
