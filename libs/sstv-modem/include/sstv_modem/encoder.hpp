#pragma once
// The SSTV transmitter: one picture in one mode becomes a continuous-phase FM sine wave with
// the VIS header, an optional lead-in and the picture's scans, computed one scan at a time as
// the player asks for samples.

#include <cstdint>
#include <deque>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "sstv_modem/audio_source.hpp"
#include "sstv_modem/mode.hpp"

namespace sstv_modem {

// BT.601 studio-range colour, the results not clamped.
struct SstvColour {
  static double rgb_to_y(double r, double g, double b);
  static double rgb_to_u(double r, double g, double b);
  static double rgb_to_v(double r, double g, double b);
};

// The frequency that carries a pixel value of 0 (1500 Hz) .. 255 (2300 Hz).
inline double pixel_hz(double value) { return 1500.0 + value * 800.0 / 255.0; }

class SstvEncoder final : public AudioSource {
 public:
  // `pixels`: width × height of the mode, rows top to bottom, 0x??RRGGBB.
  static std::expected<SstvEncoder, std::string> create(SstvMode mode, std::vector<std::uint32_t> pixels, double rate);

  std::optional<std::size_t> read(std::span<float> buffer) override;

  // Scans whose tones have been queued so far, and whether tones still wait in the queue: a
  // scan has gone out once its last tone has been taken from the queue.
  std::uint64_t scans_queued() const { return scans_queued_; }
  bool tones_waiting() const { return !queue_.empty(); }

  // The chroma of column `pixel` for scan `scan`, averaged over the rows that scan's chroma stands for.
  double level(std::uint64_t scan, std::int64_t pixel, double (*conversion)(double, double, double)) const;

 private:
  SstvEncoder(SstvMode mode, std::vector<std::uint32_t> pixels, double rate);
  void queue_header();
  void queue_scan();
  std::uint32_t pixel(std::int64_t row, std::int64_t column) const;

  SstvMode mode_;
  std::vector<std::uint32_t> pixels_;
  std::deque<std::pair<double, double>> queue_;  // (ms, Hz)
  double rate_;
  double level_ = 0.7;
  std::uint64_t scans_queued_ = 0;
  double tone_end_ = 0;
  double frequency_ = 0;
  std::uint64_t samples_done_ = 0;
  double phase_ = 0;
  bool vis_header_ = true;
  std::uint8_t vis_;
  bool started_ = false;
};

}  // namespace sstv_modem
