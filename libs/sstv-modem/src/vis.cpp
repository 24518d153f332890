// The VIS header search: a steady 1900 Hz leader, a 1200 Hz start bit, eight bits of 1100 Hz
// (one) or 1300 Hz (zero) with even parity, least significant first, and a 1200 Hz stop bit.
#include <algorithm>
#include <cmath>
#include <limits>

#include "sstv_modem/decoder.hpp"

namespace sstv_modem {
namespace {

constexpr double kMinMargin = 0.35;

// How clearly the bit scores (positive: a one) spell `code` with its parity bit, or nothing
// when not clearly enough.
std::optional<double> vis_margin(std::uint8_t code, const std::array<double, 8>& score) {
  double lowest_one = std::numeric_limits<double>::infinity();
  double highest_zero = -std::numeric_limits<double>::infinity();
  int ones = 0;
  for (int b = 0; b < 8; ++b) {
    bool one = b < 7 ? (code >> b) & 1 : ones % 2 == 1;
    ones += one;
    if (one) lowest_one = std::min(lowest_one, score[b]);
    else highest_zero = std::max(highest_zero, score[b]);
  }
  double margin = lowest_one - highest_zero;
  if (!(margin >= kMinMargin)) return std::nullopt;
  return margin;
}

}  // namespace

std::optional<SstvDecoder::VisFound> SstvDecoder::search_vis() {
  const double ms = per_ms_;
  auto mean = [&](double a_ms, double b_ms, double c) { return signal_.mean(c + a_ms * ms, c + b_ms * ms); };
  cursor_ = std::max(cursor_, static_cast<double>(signal_.origin()) + 290 * ms);
  while (signal_.end() >= cursor_ + 300 * ms) {
    const double c = cursor_;
    std::optional<std::pair<double, std::int32_t>> found;
    const double u = mean(-280, -20, c) - 1900;
    bool shape = std::abs(u) <= 250 && std::abs(mean(-280, -150, c) - mean(-150, -20, c)) <= 50 &&
                 std::abs(mean(5, 25, c) - (1200 + u)) <= 90 && std::abs(mean(275, 295, c) - (1200 + u)) <= 90;
    for (int b = 0; shape && b < 8; ++b) {
      double bit = mean(35 + 30 * b, 55 + 30 * b, c) - u;
      shape = bit >= 1010 && bit <= 1390;
    }
    if (shape) {
      std::array<double, 8> score;
      for (int b = 0; b < 8; ++b) {
        double p = c + (30 * (b + 1) + 5) * ms;
        score[b] = std::log((signal_.tone_power(p, p + 20 * ms, 1100 + u, ms) + 1e-12) /
                            (signal_.tone_power(p, p + 20 * ms, 1300 + u, ms) + 1e-12));
      }
      for (const auto& mode : by_vis_) {
        if (!mode) continue;
        auto margin = vis_margin(mode->vis, score);
        if (margin && (!found || *margin > found->first)) found = {{*margin, mode->vis}};
      }
    }
    if (found) {
      if (run_vis_ < 0) {
        run_first_ = c;
        run_best_ = -std::numeric_limits<double>::infinity();
        run_mistune_ = 0;
        run_count_ = 0;
      }
      if (found->first > run_best_) {
        run_best_ = found->first;
        run_vis_ = found->second;
      }
      run_last_ = c;
      run_mistune_ += u;
      ++run_count_;
      cursor_ += ms;
      continue;
    }
    if (run_vis_ >= 0) {
      // The run of matching cursors has ended: the header lies at its centre.
      auto mode = locked_ ? locked_ : by_vis_[static_cast<std::size_t>(run_vis_)];
      run_vis_ = -1;
      const double centre = (run_first_ + run_last_) / 2;
      return VisFound{mode, centre + (mode->lead_in_ms + 300) * ms, run_mistune_ / run_count_ + signal_.offset()};
    }
    cursor_ += ms;
  }
  return std::nullopt;
}

}  // namespace sstv_modem
