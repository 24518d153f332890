#pragma once
// SSTV modes as the page describes them: a JSON table of modes, each a picture size, a colour
// model and one or more scan layouts made of sync pulses, fixed tones and pixel runs.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace sstv_modem {

// In the order the table's channel names are listed.
enum class PixelChannel : std::uint8_t { R, G, B, Y, Y2, U, V };
inline constexpr std::size_t kPixelChannels = 7;

enum class SegmentKind : std::uint8_t { Sync, Tone, Pixels };

struct Segment {
  SegmentKind kind = SegmentKind::Sync;
  PixelChannel channel = PixelChannel::R;  // Pixels only
  double ms = 0;
  double hz = 0;  // Tone only
};

using Layout = std::vector<Segment>;

struct SstvMode {
  std::string name;
  std::vector<Layout> layouts;
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::int64_t lines_per_scan = 1;
  // Never negative: a negative lead-in in the table is read as none.
  double lead_in_ms = 0;
  // Taken from the first layout: one scan's length, the time before its first sync, that sync's length.
  double scan_ms = 0;
  double sync_offset_ms = 0;
  double sync_ms = 0;
  bool yuv = false;
  std::uint8_t vis = 0;

  std::int64_t scans() const { return height / lines_per_scan; }
};

// Reads the whole table; every fault is reported, the first one found wins.
std::expected<std::vector<SstvMode>, std::string> parse_modes(std::string_view text);

// The mode called `name` (byte for byte) of a table that reads without fault.
std::expected<SstvMode, std::string> mode_named(std::string_view text, std::string_view name);

}  // namespace sstv_modem
