/*
 * Turns the JSON text of the mode tables into checked SstvMode values, or into one message saying
 * what was wrong. parse_modes hands the text to read_table, which calls read_mode for each entry,
 * and that calls read_segment for each timed piece of a layout. The first fault stops the work and
 * callers add context to it on the way out, so a partial list is not returned. Checks across modes
 * run only after each mode has passed by itself. mode_named reads the whole text again on each
 * call, so a fault in another mode makes it fail too.
 */
#include "sstv_modem/mode.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bounded_json/bounded_json.hpp"

namespace sstv_modem {
namespace {

using nlohmann::json;
using Fault = std::unexpected<std::string>;

// The value of `key` in `object`, or nothing when the key is missing.
const json* find(const json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// An index past the end gives null, as find does for a missing key, so number and shown treat a
// short list like a missing value.
const json* element(const json& array, std::size_t index) { return index < array.size() ? &array[index] : nullptr; }

// Accepts integers and fractions alike and gives both as double; a string such as "12" or a
// boolean is refused, as is a null pointer.
std::expected<double, std::string> number(const json* value, const std::string& context) {
  if (!value || !value->is_number()) return Fault(fmt::format("{} is not a number", context));
  return value->get<double>();
}

// How a JSON value is quoted in a message: strings bare, a missing value as null.
std::string shown(const json* value) {
  if (!value || value->is_null()) return "null";
  if (value->is_string()) return value->get<std::string>();
  return value->dump();
}

// Drops the fraction (320.9 gives 320, -0.5 gives 0) and saturates at the ends of the range,
// because casting a double that does not fit is undefined behaviour in C++.
std::int64_t truncated(double v) {
  if (std::isnan(v)) return 0;
  // The literal rounds to 2^63 as a double, one more than the largest value that fits, so the
  // comparison has to include equality.
  if (v >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

std::optional<PixelChannel> channel_named(const std::string& name) {
  // The index of a name is cast straight to PixelChannel, so this order has to match the order of
  // the enumerators.
  static constexpr const char* kNames[kPixelChannels] = {"R", "G", "B", "Y", "Y2", "U", "V"};
  for (std::size_t i = 0; i < kPixelChannels; ++i)
    if (name == kNames[i]) return static_cast<PixelChannel>(i);
  return std::nullopt;
}

// Reads one list of the form [kind, length, extra], where the extra is a frequency for a tone and
// a channel name for pixels. The sign of the length is not judged here; read_mode refuses lengths
// that are not positive.
std::expected<Segment, std::string> read_segment(const json& value, const std::string& name) {
  if (!value.is_array()) return Fault(fmt::format("{}: a segment is not a list", name));
  auto ms = number(element(value, 1), fmt::format("{}: segment length", name));
  if (!ms) return Fault(ms.error());
  const json* kind = element(value, 0);
  // A kind that is missing or not a string matches none of the names below and ends in the last
  // branch, which quotes the original JSON value.
  std::string kind_name = kind && kind->is_string() ? kind->get<std::string>() : std::string();
  Segment segment;
  segment.ms = *ms;
  if (kind_name == "sync") {
    segment.kind = SegmentKind::Sync;
  } else if (kind_name == "tone") {
    auto hz = number(element(value, 2), fmt::format("{}: tone frequency", name));
    if (!hz) return Fault(hz.error());
    segment.kind = SegmentKind::Tone;
    segment.hz = *hz;
  } else if (kind_name == "pixels") {
    const json* channel = element(value, 2);
    auto known = channel && channel->is_string() ? channel_named(channel->get<std::string>()) : std::nullopt;
    if (!known) return Fault(fmt::format("{}: unknown channel {}", name, shown(channel)));
    segment.kind = SegmentKind::Pixels;
    segment.channel = *known;
  } else {
    return Fault(fmt::format("{}: unknown segment {}", name, shown(kind)));
  }
  return segment;
}

double length_of(const Layout& layout) {
  double total = 0;
  for (const Segment& s : layout) total += s.ms;
  return total;
}

// Works in stages: the name, the layouts, the plain numbers, then the range checks, and last the
// sync timing taken from the first layout. The later stages lean on the earlier ones, so a check
// should not be moved above the values it needs.
std::expected<SstvMode, std::string> read_mode(const json& value) {
  if (!value.is_object()) return Fault("not an object");
  const json* name_value = find(value, "name");
  // The name comes first because the messages after this point carry it.
  if (!name_value || !name_value->is_string()) return Fault("no name");
  SstvMode mode;
  mode.name = name_value->get<std::string>();
  const std::string& name = mode.name;

  const json* layouts = find(value, "layouts");
  if (!layouts || !layouts->is_array()) return Fault(fmt::format("{}: no layouts", name));
  for (const json& layout_value : *layouts) {
    if (!layout_value.is_array()) return Fault(fmt::format("{}: a layout is not a list", name));
    Layout layout;
    for (const json& segment_value : layout_value) {
      auto segment = read_segment(segment_value, name);
      if (!segment) return Fault(segment.error());
      layout.push_back(*segment);
    }
    mode.layouts.push_back(std::move(layout));
  }

  auto vis = number(find(value, "vis"), fmt::format("{}: vis", name));
  if (!vis) return Fault(vis.error());
  auto width = number(find(value, "width"), fmt::format("{}: width", name));
  if (!width) return Fault(width.error());
  auto height = number(find(value, "height"), fmt::format("{}: height", name));
  if (!height) return Fault(height.error());
  auto lines_per_scan = number(find(value, "linesPerScan"), fmt::format("{}: linesPerScan", name));
  if (!lines_per_scan) return Fault(lines_per_scan.error());
  const json* colour = find(value, "colour");
  std::string colour_name = colour && colour->is_string() ? colour->get<std::string>() : std::string();
  if (colour_name != "rgb" && colour_name != "yuv") return Fault(fmt::format("{}: colour is not rgb or yuv", name));
  mode.yuv = colour_name == "yuv";

  // Kept in 64 bits until its range is checked; narrowed at once, a code of 300 would become 44
  // and pass.
  std::int64_t vis_code = truncated(*vis);
  mode.width = truncated(*width);
  mode.height = truncated(*height);
  mode.lines_per_scan = truncated(*lines_per_scan);
  // A negative lead-in would start the receiver before the header has ended; it means none.
  const json* lead_in = find(value, "leadInMs");
  mode.lead_in_ms = lead_in && lead_in->is_number() ? std::max(0.0, lead_in->get<double>()) : 0.0;
  // The first layout sets the scan length that the others are compared with further down. With no
  // layouts it is left alone, and the check for an empty list refuses the mode.
  if (!mode.layouts.empty()) mode.scan_ms = length_of(mode.layouts.front());

  // One unsigned comparison covers both ends of 16 to 2048: 16 gives 0 and 2048 gives 2032, while
  // 15 or a negative size wraps to a huge number and is refused.
  if (static_cast<std::uint64_t>(mode.width) - 16 > 2032 || static_cast<std::uint64_t>(mode.height) - 16 > 2032)
    return Fault(fmt::format("{}: size {}x{}", name, mode.width, mode.height));
  if (mode.lines_per_scan != 1 && mode.lines_per_scan != 2)
    return Fault(fmt::format("{}: {} lines per scan", name, mode.lines_per_scan));
  // The divisor is 1 or 2 by now, so this cannot divide by zero.
  if (mode.height % mode.lines_per_scan != 0) return Fault(fmt::format("{}: height is not a whole number of scans", name));
  // Red, green and blue rows are drawn one picture line per scan; two lines per scan cannot be shown.
  if (!mode.yuv && mode.lines_per_scan != 1) return Fault(fmt::format("{}: an rgb mode carries one line per scan", name));
  // A negative code becomes a huge unsigned number, so this one test refuses it as well.
  if (static_cast<std::uint64_t>(vis_code) > 127) return Fault(fmt::format("{}: VIS code {}", name, vis_code));
  mode.vis = static_cast<std::uint8_t>(vis_code);
  if (mode.layouts.empty()) return Fault(fmt::format("{}: no layout", name));
  for (const Layout& layout : mode.layouts) {
    // Lengths are sums of fractions that binary floating point rounds, so equal layouts may differ
    // in the last digits; less than a millionth of a millisecond counts as equal.
    if (std::abs(length_of(layout) - mode.scan_ms) >= 0.000001) return Fault(fmt::format("{}: layouts differ in length", name));
    if (std::ranges::any_of(layout, [](const Segment& s) { return !(s.ms > 0); }))
      return Fault(fmt::format("{}: a segment has no length", name));
  }
  // Only the first layout is searched, and its first sync segment gives the pulse width and
  // position for the whole mode.
  const Layout& first = mode.layouts.front();
  auto sync = std::ranges::find_if(first, [](const Segment& s) { return s.kind == SegmentKind::Sync; });
  if (sync == first.end()) return Fault(fmt::format("{}: a scan has no sync pulse", name));
  // Adds up what comes before the pulse: after segments of 2 and 5 ms it adds 7. The pulse search
  // subtracts this offset from a pulse's start to find where its scan began.
  for (auto it = first.begin(); it != sync; ++it) mode.sync_offset_ms += it->ms;
  mode.sync_ms = sync->ms;
  return mode;
}

// Takes its own copy because sorting reorders it; equal values then stand side by side, where
// adjacent_find sees them.
template <typename T>
bool has_duplicates(std::vector<T> values) {
  std::ranges::sort(values);
  return std::ranges::adjacent_find(values) != values.end();
}

std::expected<std::vector<SstvMode>, std::string> read_table(std::string_view text) {
  // Within the nesting bound: a fault's message writes out the value it names.
  auto read = bounded_json::parse(text);
  if (!read) return Fault(fmt::format("SSTV mode tables: {}", read.error().text));
  const json table = std::move(*read);
  if (!table.is_array()) return Fault("SSTV mode tables are not a list");
  if (table.empty()) return Fault("no SSTV modes");
  std::vector<SstvMode> modes;
  for (std::size_t i = 0; i < table.size(); ++i) {
    auto mode = read_mode(table[i]);
    if (!mode) return Fault(fmt::format("SSTV mode table {}: {}", i, mode.error()));
    modes.push_back(std::move(*mode));
  }
  // Both must be unique because modes are looked up by them: mode_named takes the first match of a
  // name, and the header search picks a mode by its VIS code.
  std::vector<std::string> names;
  std::vector<int> codes;
  for (const SstvMode& m : modes) {
    names.push_back(m.name);
    codes.push_back(m.vis);
  }
  if (has_duplicates(std::move(names))) return Fault("two SSTV modes share a name");
  if (has_duplicates(std::move(codes))) return Fault("two SSTV modes share a VIS code");
  return modes;
}

}  // namespace

std::expected<std::vector<SstvMode>, std::string> parse_modes(std::string_view text) {
  auto modes = read_table(text);
  if (!modes) return Fault(fmt::format("The SSTV mode tables could not be read: {}", modes.error()));
  return modes;
}

// The parsed list is local to this call, so the match can be moved out of it. The name has to
// match exactly, including case.
std::expected<SstvMode, std::string> mode_named(std::string_view text, std::string_view name) {
  auto modes = parse_modes(text);
  if (!modes) return Fault(modes.error());
  for (SstvMode& mode : *modes)
    if (mode.name == name) return std::move(mode);
  return Fault(fmt::format("The SSTV mode tables could not be read: no mode called {}", name));
}

}  // namespace sstv_modem
