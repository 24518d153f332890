#pragma once
// One picture being received, the reports the receiver gives its host about it, and the fit
// of its line timing to the located sync pulses.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "sstv_modem/mode.hpp"

namespace sstv_modem {

enum class Finish { complete, signal_lost, interrupted };

std::string_view finish_text(Finish finish);

using Row = std::optional<std::vector<float>>;

struct Reception {
  // width × height, rows top to bottom, 0xFFRRGGBB; opaque black until drawn.
  std::vector<std::uint32_t> pixels;
  std::shared_ptr<const SstvMode> mode;
  std::size_t lines_done = 0;
  double slant_ppm = 0;
  double mistune_hz = 0;  // positive when the transmission is high
  std::size_t syncs_found = 0;
  double after_ms = 0;  // signal already received after the picture's end, set when it finishes
  bool from_vis = false;
  std::optional<Finish> finish;

  std::vector<double> sync_times;  // per scan; not-a-number until a sync is located there
  // Per scan, measured on the track each time the scan is drawn (not-a-number until then or
  // where the track shows nothing): where its sync ends, the spread of the track over the
  // sync's middle in Hz, and how far each layout's tones are off (scans × layouts).
  std::vector<double> sync_ends;
  std::vector<double> sync_spreads;
  std::vector<double> layout_errors;
  // Per channel (R, G, B, Y, Y2, U, V) one optional row per picture line, on the scale
  // 0 = 1500 Hz .. 255 = 2300 Hz.
  std::array<std::vector<Row>, kPixelChannels> rows;

  // Scan j begins at intercept + j × slope (samples of the track).
  double nominal = 0;
  double intercept = 0;
  double slope = 0;

  std::int64_t next_scan = 0;
  double last_sync = 0;  // the last sync that confirmed its predecessor
  std::int64_t last_run = -1;
  std::int64_t last_accepted = -1;
  std::size_t accepted = 0;
  bool announced = false;

  std::int64_t scans() const { return mode->scans(); }
};

// The host's side of the receiver; every call comes on the receiver's thread. A picture
// that is abandoned, or ends before it was confirmed, produces no call at all.
class SstvListener {
 public:
  virtual ~SstvListener() = default;
  // Once, when the picture is confirmed.
  virtual void image_started(const Reception& reception) = 0;
  // After each scan drawn in a confirmed picture, and once more when it finishes.
  virtual void lines_decoded(const Reception& reception) = 0;
  // Once, with the finished picture.
  virtual void image_finished(const Reception& reception) = 0;
};

struct FittedLine {
  double intercept = 0;  // where the sync of scan 0 lies
  double slope = 0;      // samples per scan
};

// Least squares through the located syncs; with `previous`, syncs more than 3 ms off it are
// left out. The slope stays nominal unless the syncs span at least five scans and the fitted
// slope is within 0.5 % of it.
std::optional<FittedLine> line(const Reception& reception, const std::optional<FittedLine>& previous, double per_ms);

// Refits the reception's line model and slant from its located syncs.
void fit(Reception& reception, double per_ms);

}  // namespace sstv_modem
