#include "slice_lanes.hpp"

#include <cmath>

#include "simd.hpp"

namespace afsk_modem::demodulator {
namespace {

using simd::D4;
using simd::F8;
using simd::I8;
using simd::L4;

struct Lanes {
  const float* mark;
  const float* space;
  std::size_t stride;
  std::size_t count;
  std::size_t groups;
  std::size_t balances;
  std::size_t offsets;
  const float* gain;
  float* d;
  float* upper;
  float* lower;
  std::int32_t* last;
  double* phase;
  std::uint8_t* ticks;
  std::int32_t* bits;
  float* confidences;
  float smoothing, attack, decay;
  double step, target, pull;
};

AFSK_MODEM_VECTOR_CLONES
void update(const Lanes& s) {
  const F8 zero = {}, one = zero + 1.0f, half = zero + 0.5f, two = zero + 2.0f, tiny = zero + 1e-9f,
           negligible = zero + 1e-15f;
  const F8 attack = zero + s.attack, decay = zero + s.decay, smoothing = zero + s.smoothing;
  const D4 step = D4{} + s.step, target = D4{} + s.target, pull = D4{} + s.pull, whole = D4{} + 1.0;
  const I8 weights = {1, 2, 4, 8, 16, 32, 64, 128}, sign_off = I8{} + 0x7FFFFFFF;
  // |x| without a call: vectors cannot cross a function boundary in both clones alike.
#define AFSK_MAGNITUDE(x) reinterpret_cast<F8>(reinterpret_cast<I8>(x) & sign_off)
  const std::size_t lanes = s.groups * simd::kLanes;
  for (std::size_t i = 0; i < s.count; ++i) {
    for (std::size_t group = 0; group < s.groups; ++group) {
      const std::size_t k = group * simd::kLanes;
      F8 m, sp;
      if (s.offsets == 1) {
        m = zero + s.mark[i];
        sp = zero + s.space[i];
      } else {
        for (std::size_t j = 0; j < simd::kLanes; ++j) {
          const std::size_t o = std::min((k + j) / s.balances, s.offsets - 1);
          m[j] = s.mark[o * s.stride + i];
          sp[j] = s.space[o * s.stride + i];
        }
      }
      F8 gain, d, u, l;
      simd::load(gain, s.gain + k);
      simd::load(d, s.d + k);
      simd::load(u, s.upper + k);
      simd::load(l, s.lower + k);
      const F8 bs = gain * sp;
      d += ((m - bs) / (m + bs + tiny) - d) * smoothing;
      u += (u < d ? attack : decay) * (d - u);
      l += (d < l ? attack : decay) * (d - l);
      const F8 mid = (u + l) / two;
      const I8 bit = d > mid;
      I8 last;
      simd::load(last, s.last + k);
      const I8 changed = bit != last;
      simd::store(s.last + k, bit);
      F8 c = AFSK_MAGNITUDE(d - mid) / ((u - l) * half + tiny);
      c = c > one ? one : c;
      c = c < zero ? zero : c;

      // The bit clock, pulled towards the transition phase at every level change.
      L4 sampled[2];
      for (int h = 0; h < 2; ++h) {
        const L4 moved = h == 0 ? reinterpret_cast<L4>(__builtin_shufflevector(changed, changed, 0, 0, 1, 1, 2, 2, 3, 3))
                                : reinterpret_cast<L4>(__builtin_shufflevector(changed, changed, 4, 4, 5, 5, 6, 6, 7, 7));
        D4 p;
        simd::load(p, s.phase + k + 4 * h);
        p = moved ? p + (target - p) * pull : p;
        p += step;
        sampled[h] = p >= whole;
        p = sampled[h] ? p - whole : p;
        simd::store(s.phase + k + 4 * h, p);
      }
      const I8 tick = __builtin_shufflevector(reinterpret_cast<I8>(sampled[0]), reinterpret_cast<I8>(sampled[1]), 0, 2,
                                              4, 6, 8, 10, 12, 14);
      // Kept out of subnormal range, after the bit was sampled.
      d = tick & (AFSK_MAGNITUDE(d) < negligible) ? zero : d;
      u = tick & (AFSK_MAGNITUDE(u) < negligible) ? zero : u;
      l = tick & (AFSK_MAGNITUDE(l) < negligible) ? zero : l;
      simd::store(s.d + k, d);
      simd::store(s.upper + k, u);
      simd::store(s.lower + k, l);

      simd::store(s.bits + i * lanes + k, bit);
      simd::store(s.confidences + i * lanes + k, c);
      I8 w = tick & weights;
      w |= __builtin_shufflevector(w, w, 4, 5, 6, 7, 0, 1, 2, 3);
      w |= __builtin_shufflevector(w, w, 2, 3, 0, 1, 6, 7, 4, 5);
      w |= __builtin_shufflevector(w, w, 1, 0, 3, 2, 5, 4, 7, 6);
      s.ticks[i * s.groups + group] = static_cast<std::uint8_t>(w[0]);
    }
  }
#undef AFSK_MAGNITUDE
}

}  // namespace

SliceLanes::SliceLanes(const Profile& profile, double phase_step, std::size_t max_count)
    : balances_(profile.balances_db.size()),
      offsets_(profile.offsets_hz.size()),
      smoothing_(profile.smoothing),
      attack_(profile.attack),
      decay_(profile.decay),
      step_(phase_step),
      target_(profile.transition_phase),
      pull_(profile.clock_gain) {
  slices_ = balances_ * offsets_;
  groups_ = (slices_ + simd::kLanes - 1) / simd::kLanes;
  lanes_ = groups_ * simd::kLanes;
  gain_.assign(lanes_, 1.0f);
  for (std::size_t k = 0; k < slices_; ++k)
    gain_[k] = static_cast<float>(std::pow(10.0, profile.balances_db[k % balances_] / 20.0));
  d_.assign(lanes_, 0.0f);
  upper_.assign(lanes_, 0.1f);
  lower_.assign(lanes_, -0.1f);
  last_.assign(lanes_, -1);
  phase_.assign(lanes_, 0.0);
  ticks_.assign(max_count * groups_, 0);
  bits_.assign(max_count * lanes_, 0);
  confidences_.assign(max_count * lanes_, 0.0f);
}

void SliceLanes::run(const float* mark, const float* space, std::size_t stride, std::size_t count) {
  update({mark, space, stride, count, groups_, balances_, offsets_, gain_.data(), d_.data(), upper_.data(), lower_.data(),
          last_.data(), phase_.data(), ticks_.data(), bits_.data(), confidences_.data(), smoothing_, attack_, decay_,
          step_, target_, pull_});
}

}  // namespace afsk_modem::demodulator
