/*
 * Turns audio samples into frame candidates. Each run goes through decimator, shaper and
 * correlator to mark and space magnitudes per offset, from which the slice lanes make timed bits
 * for one decoder per slice. process() does all of it for one demodulator; process_run() starts
 * from samples decimated elsewhere, may take over results of an earlier demodulator, and leaves
 * the level to advance_levels(). The stages keep history between calls, so runs must arrive in
 * stream order, with at most kRun decimated samples each.
 */
#include "afsk_modem/demodulator.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

#include "correlator.hpp"
#include "fatal/fatal.hpp"
#include "front_end.hpp"
#include "repair.hpp"
#include "simd.hpp"
#include "slice_lanes.hpp"

namespace afsk_modem {
namespace {

constexpr std::size_t kRun = kMaxRun;

// The smoothed signal energy after one more sample of the first offset's magnitudes.
float next_level(float level, float mark, float space, float n) {
  // Each sample closes 0.2 % of the gap, a time constant of about 500 samples.
  level += ((mark + space) / n - level) * 0.002f;
  // In silence the level would decay into denormal floats, which are slow on many processors.
  return level < 1e-15f ? 0.0f : level;
}

// The first of equals wins: {-50, 0, 50} gives 1.
std::size_t smallest_magnitude(const std::vector<double>& values) {
  std::size_t best = 0;
  for (std::size_t i = 1; i < values.size(); ++i)
    if (std::fabs(values[i]) < std::fabs(values[best])) best = i;
  return best;
}

// The decoders, in sample order and slice order within a sample. What the loop reads is held
// in locals: the decoders' byte stores could otherwise alias it and force reloads for every bit.
void push_bits(const SliceLanes& lanes, SliceDecoder* decoders, std::size_t slices, BitSink& sink) {
  const std::size_t groups = lanes.groups(), width = lanes.lanes();
  const std::uint8_t* const ticks = lanes.ticks();
  const std::uint8_t* const bits = lanes.bits();
  const float* const confidences = lanes.confidences();
  for (const SliceLanes::Ticked at : lanes.ticked()) {
    const std::size_t i = at.sample, group = at.group;
    const unsigned levels = bits[i * groups + group];
    // Clearing the lowest set bit each round visits lanes in rising order: 0b0101 gives lane 0,
    // then lane 2.
    for (unsigned ticked = ticks[i * groups + group]; ticked != 0; ticked &= ticked - 1) {
      const unsigned j = static_cast<unsigned>(std::countr_zero(ticked));
      const std::size_t k = group * simd::kLanes + j;
      // The last group can have more lanes than slices. With 10 slices, k from 10 up has no
      // decoder, and later bits only give a higher k.
      if (k >= slices) break;
      decoders[k].push(static_cast<int>((levels >> j) & 1u), confidences[i * width + k], sink);
    }
  }
}

}  // namespace

Demodulator::Demodulator(const Profile& profile, const ModeParams& mode, double input_rate)
    : profile_(profile), scratch_(std::make_unique<RepairScratch>()) {
  // Later code indexes entry 0 of the offsets without a check, so an empty list must not get past
  // here.
  if (profile_.balances_db.empty() || profile_.offsets_hz.empty())
    fatal::end("a demodulator profile needs at least one balance and one offset");
  decimator_ = std::make_unique<Decimator>(mode, input_rate);
  const double rate = decimator_->rate();
  shaper_ = std::make_unique<Shaper>(profile_, mode, rate);
  correlator_ = std::make_unique<Correlator>(profile_, mode, rate, kRun);
  lanes_ = std::make_unique<SliceLanes>(profile_, mode.baud / rate, kRun);
  const std::size_t offsets = profile_.offsets_hz.size();
  decimated_.assign(kRun, 0.0f);
  mark_.assign(offsets * kRun, 0.0f);
  space_.assign(offsets * kRun, 0.0f);
  quality_.assign(offsets, 0.0f);
  // At 9600 samples/s the gain is 1/4800 per sample.
  quality_gain_ = static_cast<float>(1.0 / (0.5 * rate));  // half a second
  decoders_.resize(lanes_->slices());
  // The slice nearest to zero offset and zero balance, numbered offset first: with two balances,
  // offset 1 and balance 0 give slice 2.
  dcd_ = smallest_magnitude(profile_.offsets_hz) * profile_.balances_db.size() + smallest_magnitude(profile_.balances_db);
}

Demodulator::Demodulator(Demodulator&&) noexcept = default;
Demodulator& Demodulator::operator=(Demodulator&&) noexcept = default;
Demodulator::~Demodulator() = default;

unsigned Demodulator::decimation() const { return decimator_->factor(); }
double Demodulator::decimated_rate() const { return decimator_->rate(); }
unsigned Demodulator::window() const { return correlator_->window(); }
std::span<const float> Demodulator::low_pass() const { return decimator_->low_pass(); }
std::span<const float> Demodulator::band_pass() const { return shaper_->band_pass(); }

void Demodulator::process(std::span<const float> samples, std::size_t index, std::vector<Candidate>& candidates) {
  BitSink sink{candidates, index, *scratch_};
  while (!samples.empty()) {
    // room() counts inputs already waiting in a partly filled group, so one run never gives more
    // than kRun outputs.
    const std::size_t take = std::min(samples.size(), decimator_->room());
    const std::size_t count = decimator_->run(samples.first(take), decimated_.data());
    run_decimated(decimated_.data(), count, sink, true);
    samples = samples.subspan(take);
  }
}

// Compares settings, not history, so the answer holds only if both were fed the same samples from
// the start. Shapers come first: equal tone tables give equal magnitudes only on equal input.
Demodulator::Shared Demodulator::shares_with(const Demodulator& earlier) const {
  if (!shaper_->same_as(*earlier.shaper_)) return Shared::nothing;
  return correlator_->same_as(*earlier.correlator_) ? Shared::tones : Shared::shaped;
}

// A twin must already have processed this same run, since its buffers are read as they stand. On
// the shared paths this shaper, and with shared tones this correlator too, does not advance its
// own history, so the sharing has to stay the same for the whole stream.
void Demodulator::process_run(const float* decimated, std::size_t count, std::size_t index,
                              std::vector<Candidate>& candidates, const Demodulator* twin, Shared shared) {
  if (count == 0) return;
  BitSink sink{candidates, index, *scratch_};
  if (twin == nullptr || shared == Shared::nothing) {
    // Shaping works in place, so the caller's read-only samples are copied first.
    std::copy_n(decimated, count, decimated_.begin());
    run_decimated(decimated_.data(), count, sink, false);
    return;
  }
  // The shaped samples are kept here as well, for a later demodulator that takes them from this one.
  std::copy_n(twin->decimated_.begin(), count, decimated_.begin());
  if (shared == Shared::tones) {
    std::copy(twin->mark_.begin(), twin->mark_.end(), mark_.begin());
    std::copy(twin->space_.begin(), twin->space_.end(), space_.begin());
  } else {
    correlator_->run(decimated_.data(), count, mark_.data(), space_.data(), kRun);
  }
  run_slices(count, sink, false);
}

void Demodulator::run_decimated(float* v, std::size_t count, BitSink& sink, bool with_level) {
  if (count == 0) return;
  shaper_->run(v, count);
  correlator_->run(v, count, mark_.data(), space_.data(), kRun);
  run_slices(count, sink, with_level);
}

// Call it after process_run() and before the next run overwrites the magnitudes, with the same
// count. Each level depends on its previous value, so the inner loop goes across up to eight
// demodulators instead of along time; a bank of 20 is done as 8, 8 and 4.
void Demodulator::advance_levels(std::span<Demodulator> bank, std::size_t count) {
  constexpr std::size_t kSide = 8;
  for (std::size_t first = 0; first < bank.size(); first += kSide) {
    const std::size_t side = std::min(kSide, bank.size() - first);
    std::array<float, kSide> level{}, n{};
    for (std::size_t d = 0; d < side; ++d) {
      level[d] = bank[first + d].level_;
      n[d] = static_cast<float>(bank[first + d].correlator_->window());
    }
    for (std::size_t i = 0; i < count; ++i)
      for (std::size_t d = 0; d < side; ++d) level[d] = next_level(level[d], bank[first + d].mark_[i], bank[first + d].space_[i], n[d]);
    for (std::size_t d = 0; d < side; ++d) bank[first + d].level_ = level[d];
  }
}

void Demodulator::run_slices(std::size_t count, BitSink& sink, bool with_level) {
  const std::size_t offsets = quality_.size();
  const float n = static_cast<float>(correlator_->window());
  // With a single offset there is nothing to choose between, and offset_estimate() returns before
  // reading the quality.
  if (offsets > 1)
    for (std::size_t o = 0; o < offsets; ++o) {
      float quality = quality_[o];
      for (std::size_t i = 0; i < count; ++i) {
        const float m = mark_[o * kRun + i], s = space_[o * kRun + i];
        // Contrast between the tones, from 0 when equal to nearly 1 when one is absent: 3 and 1
        // give 0.5. The small term avoids 0/0 in silence.
        quality += (std::fabs(m - s) / (m + s + 1e-9f) - quality) * quality_gain_;
      }
      quality_[o] = quality;
    }
  if (with_level) {
    float level = level_;
    for (std::size_t i = 0; i < count; ++i) level = next_level(level, mark_[i], space_[i], n);
    level_ = level;
  }

  // Must come before push_bits(), which reads the ticks, bits and confidences this leaves in the
  // lanes.
  lanes_->run(mark_.data(), space_.data(), kRun, count);
  push_bits(*lanes_, decoders_.data(), decoders_.size(), sink);
}

double Demodulator::offset_estimate() const {
  const auto& offsets = profile_.offsets_hz;
  const std::size_t count = offsets.size();
  if (count == 1) return offsets[0];
  std::size_t best = 0;
  for (std::size_t o = 1; o < count; ++o)
    if (quality_[o] > quality_[best]) best = o;
  // At either end one neighbour is missing, so no parabola can be fitted.
  if (best == 0 || best == count - 1) return offsets[best];
  const double y0 = quality_[best - 1], y1 = quality_[best], y2 = quality_[best + 1];
  const double den = y0 - 2.0 * y1 + y2;
  if (den >= 0.0) return offsets[best];
  // Peak of the parabola through three qualities: 0.5, 0.8 and 0.7 give den -0.4 and delta 0.25, a
  // quarter of the step to the next offset.
  const double delta = std::clamp((y0 - y2) * 0.5 / den, -0.5, 0.5);
  return offsets[best] + delta * (offsets[best + 1] - offsets[best]);
}

}  // namespace afsk_modem
