#pragma once
// One front end of the demodulator bank: DC blocker, decimating low-pass, emphasis, optional
// band-pass and mark/space correlators per tone offset, feeding a grid of slices (offset ×
// balance), each with its own level trackers, bit clock and decoders.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "afsk_modem/candidate.hpp"
#include "afsk_modem/mode.hpp"
#include "afsk_modem/profile.hpp"
#include "afsk_modem/slice_decoder.hpp"

namespace afsk_modem {

class Decimator;
class Shaper;
class Correlator;
class SliceLanes;

class Demodulator {
 public:
  Demodulator(const Profile& profile, const ModeParams& mode, double input_rate);
  Demodulator(Demodulator&&) noexcept;
  Demodulator& operator=(Demodulator&&) noexcept;
  ~Demodulator();

  // Runs a block of input samples. Frames the slices find are appended to `candidates` in
  // time order (slice order within one sample), tagged with `index`.
  void process(std::span<const float> samples, std::size_t index, std::vector<Candidate>& candidates);
  // How much of this demodulator's front end an earlier one of the bank has too: the emphasis
  // and band-pass, or those and the tone correlators as well.
  enum class Shared { nothing, shaped, tones };
  Shared shares_with(const Demodulator& earlier) const;
  // One run of at most kMaxRun decimated samples, for a bank that steps its demodulators run by
  // run. With `twin` (its `shares_with` answer in `shared`), a demodulator of the bank that has
  // just run the same samples, whose shaped samples or tone magnitudes are taken as they are.
  // The level is not advanced here but for the whole bank by `advance_levels` after the run.
  void process_run(const float* decimated, std::size_t count, std::size_t index, std::vector<Candidate>& candidates,
                   const Demodulator* twin, Shared shared);
  // Advances every level of the bank over the run of `count` samples that each has just had.
  // The steps of one level wait for each other; the bank's levels step side by side.
  static void advance_levels(std::span<Demodulator> bank, std::size_t count);

  const Profile& profile() const { return profile_; }
  unsigned decimation() const;
  double decimated_rate() const;
  unsigned window() const;
  std::span<const float> low_pass() const;
  std::span<const float> band_pass() const;  // empty without a band-pass

  std::size_t slice_count() const { return decoders_.size(); }
  std::size_t dcd_slice() const { return dcd_; }
  const SliceDecoder& slice(std::size_t k) const { return decoders_[k]; }
  SliceDecoder& slice(std::size_t k) { return decoders_[k]; }

  // Smoothed signal energy.
  float level() const { return level_; }
  // Per tone offset: how clearly one tone dominates the other (stays 0 with one offset).
  std::span<const float> quality() const { return quality_; }
  // The tone offset the qualities point at, interpolated between neighbouring offsets.
  double offset_estimate() const;

 private:
  void run_decimated(float* v, std::size_t count, BitSink& sink, bool with_level);
  // After the front end: the qualities, the level, the slices and their decoders.
  void run_slices(std::size_t count, BitSink& sink, bool with_level);

  Profile profile_;
  std::unique_ptr<Decimator> decimator_;
  std::unique_ptr<Shaper> shaper_;
  std::unique_ptr<Correlator> correlator_;
  std::unique_ptr<SliceLanes> lanes_;
  std::vector<float> decimated_, mark_, space_;  // one run's samples; magnitudes per offset
  std::vector<float> quality_;
  float level_ = 0.0f;
  float quality_gain_;
  std::vector<SliceDecoder> decoders_;
  std::size_t dcd_ = 0;
  std::unique_ptr<RepairScratch> scratch_;
};

}  // namespace afsk_modem
