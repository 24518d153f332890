#pragma once
// The SSTV receiver of one listening run: audio in at any rate, pictures out through an
// SstvListener. A picture begins from its VIS header, or without one from a train of sync
// pulses that fits a mode's line timing; its scans are then followed sync by sync.

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "sstv_modem/fm.hpp"
#include "sstv_modem/mode.hpp"
#include "sstv_modem/reception.hpp"
#include "sstv_modem/signal.hpp"

namespace sstv_modem {

struct SyncPulse {
  double start = 0;
  double width = 0;
  double mean = 0;  // Hz over the middle half
};

class SstvDecoder {
 public:
  // `rate` passes `check_input_rate` (filter.hpp).
  SstvDecoder(double rate, const std::vector<SstvMode>& modes, SstvListener& listener);

  // One block of input samples at the input rate.
  void push(std::span<const float> samples);
  // Forces every later picture into `mode` (none: no lock). A picture already coming in keeps its mode.
  void set_locked_mode(const SstvMode* mode);
  // Listening stops: a picture being received finishes as interrupted.
  void interrupt();

  const Reception* reception() const { return reception_ ? &*reception_ : nullptr; }
  const Signal& signal() const { return signal_; }
  double per_ms() const { return per_ms_; }

 private:
  struct VisFound {
    std::shared_ptr<const SstvMode> mode;
    double start;
    double mistune;
  };
  enum class Handled { waiting, ended };

  void step();
  std::optional<VisFound> search_vis();
  bool scan_pulses();
  bool try_pulse_train(const SyncPulse& last);
  void begin(std::shared_ptr<const SstvMode> mode, bool from_vis, double start, double mistune);
  Handled handle(Reception& reception);
  void finish(Reception&& reception, Finish reason);
  void abandon(Reception&& reception);
  void after_picture(double end);

  SstvListener& listener_;
  FmDemodulator demodulator_;
  std::vector<std::shared_ptr<const SstvMode>> modes_;  // shortest scan first
  std::array<std::shared_ptr<const SstvMode>, 128> by_vis_;
  Signal signal_;
  double per_ms_;
  std::optional<Reception> reception_;
  std::shared_ptr<const SstvMode> locked_;

  double cursor_ = 0;
  std::int32_t run_vis_ = -1;
  double run_best_ = 0;
  double run_first_ = 0, run_last_ = 0;
  double run_mistune_ = 0;
  std::uint32_t run_count_ = 0;

  double scan_position_ = 0;
  bool in_pulse_ = false;
  double pulse_start_ = 0;
  std::deque<SyncPulse> pulses_;

  std::vector<FmOutput> outputs_;
  std::vector<float> scratch_;
  std::vector<double> scores_;
};

}  // namespace sstv_modem
