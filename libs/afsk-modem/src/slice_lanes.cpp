#include "slice_lanes.hpp"

#include <algorithm>
#include <cmath>

#include "fatal/fatal.hpp"
#include "simd.hpp"

namespace afsk_modem {
namespace {

// The lanes' vectors at W = 8 (AVX2) and W = 4 (the SSE2 baseline, where wider vectors would
// be split element by element). The phase, in f64, takes two vectors of W / 2.
template <int W>
struct Vec;
template <>
struct Vec<8> {
  typedef float F __attribute__((vector_size(32)));
  typedef std::int32_t I __attribute__((vector_size(32)));
  typedef double D __attribute__((vector_size(32)));
  typedef std::int64_t L __attribute__((vector_size(32)));
};
template <>
struct Vec<4> {
  typedef float F __attribute__((vector_size(16)));
  typedef std::int32_t I __attribute__((vector_size(16)));
  typedef double D __attribute__((vector_size(16)));
  typedef std::int64_t L __attribute__((vector_size(16)));
};

// Vectors passed by value below never cross a call: everything is inlined into its caller.
#pragma GCC diagnostic ignored "-Wpsabi"

// Each 32-bit lane mask widened to 64 bits, for the lower and the upper half of the lanes.
[[gnu::always_inline]] inline Vec<8>::L widen(Vec<8>::I m, int half) {
  return half == 0 ? reinterpret_cast<Vec<8>::L>(__builtin_shufflevector(m, m, 0, 0, 1, 1, 2, 2, 3, 3))
                   : reinterpret_cast<Vec<8>::L>(__builtin_shufflevector(m, m, 4, 4, 5, 5, 6, 6, 7, 7));
}
[[gnu::always_inline]] inline Vec<4>::L widen(Vec<4>::I m, int half) {
  return half == 0 ? reinterpret_cast<Vec<4>::L>(__builtin_shufflevector(m, m, 0, 0, 1, 1))
                   : reinterpret_cast<Vec<4>::L>(__builtin_shufflevector(m, m, 2, 2, 3, 3));
}

// Two halves of 64-bit lane masks back into one vector of 32-bit masks.
[[gnu::always_inline]] inline Vec<8>::I narrow(Vec<8>::L lo, Vec<8>::L hi) {
  return __builtin_shufflevector(reinterpret_cast<Vec<8>::I>(lo), reinterpret_cast<Vec<8>::I>(hi), 0, 2, 4, 6, 8, 10, 12, 14);
}
[[gnu::always_inline]] inline Vec<4>::I narrow(Vec<4>::L lo, Vec<4>::L hi) {
  return __builtin_shufflevector(reinterpret_cast<Vec<4>::I>(lo), reinterpret_cast<Vec<4>::I>(hi), 0, 2, 4, 6);
}

// One bit per lane whose mask is set, lane 0 in bit 0.
[[gnu::always_inline]] inline unsigned bits_of(Vec<4>::I m);
// By halves: the eight-lane instruction could not be inlined into the template, which is
// not itself compiled for AVX2.
[[gnu::always_inline]] inline unsigned bits_of(Vec<8>::I m) {
  return bits_of(Vec<4>::I{m[0], m[1], m[2], m[3]}) | bits_of(Vec<4>::I{m[4], m[5], m[6], m[7]}) << 4;
}
[[gnu::always_inline]] inline unsigned bits_of(Vec<4>::I m) {
  return static_cast<unsigned>(__builtin_ia32_movmskps(reinterpret_cast<Vec<4>::F>(m)));
}
// The same for 64-bit lane masks.
[[gnu::always_inline]] inline unsigned bits_of(Vec<4>::L m) {
  typedef double D2 __attribute__((vector_size(16)));
  return static_cast<unsigned>(__builtin_ia32_movmskpd(reinterpret_cast<D2>(m)));
}
[[gnu::always_inline]] inline unsigned bits_of(Vec<8>::L m) {
  return bits_of(Vec<4>::L{m[0], m[1]}) | bits_of(Vec<4>::L{m[2], m[3]}) << 2;
}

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
  std::uint8_t* bits;
  float* confidences;
  float smoothing, attack, decay;
  double step, target, pull;
};

// |x| by its sign bit. A function rather than a lambda: without optimisation a lambda is called
// out of line, and wide vectors passed from the AVX2 copy to such a call break the convention.
template <class F, class I>
[[gnu::always_inline]] inline F clear_sign(F x, I sign_off) {
  return reinterpret_cast<F>(reinterpret_cast<I>(x) & sign_off);
}

// |x| as an integer, less one, plus 2^31 (wrapping): 0 becomes the largest value, and the
// magnitudes above 0 keep their order from the smallest value up.
template <class F, class I>
[[gnu::always_inline]] inline I nonzero_key(F x, I sign_off) {
  typedef unsigned U __attribute__((vector_size(sizeof(I))));
  return reinterpret_cast<I>(reinterpret_cast<U>(reinterpret_cast<I>(x) & sign_off) + reinterpret_cast<U>(sign_off));
}

template <class I>
[[gnu::always_inline]] inline I min(I a, I b) {
  return a < b ? a : b;
}

// Each slice's state stays in registers for the whole run, and the state-free divisions of
// the tone ratios run first, back to back; per slice the arithmetic is that of one sample at
// a time.
template <int W>
[[gnu::always_inline]] inline void update(const Lanes& s) {
  using F = typename Vec<W>::F;
  using I = typename Vec<W>::I;
  using D = typename Vec<W>::D;
  using L = typename Vec<W>::L;
  const F zero = {}, one = zero + 1.0f, half = zero + 0.5f, two = zero + 2.0f, tiny = zero + 1e-9f,
          negligible = zero + 1e-15f;
  const F attack = zero + s.attack, decay = zero + s.decay, smoothing = zero + s.smoothing;
  const D step = D{} + s.step, target = D{} + s.target, pull = D{} + s.pull, whole = D{} + 1.0;
  const I sign_off = I{} + 0x7FFFFFFF;
  const I tiny_key = nonzero_key(negligible, sign_off);
  const std::size_t lanes = s.groups * simd::kLanes;
  for (std::size_t group = 0; group < s.groups; ++group) {
    for (std::size_t part = 0; part < simd::kLanes / W; ++part) {
      const std::size_t k = group * simd::kLanes + part * W;
      std::size_t offset[W];
      for (int j = 0; j < W; ++j) offset[j] = std::min((k + j) / s.balances, s.offsets - 1) * s.stride;
      F gain, d, u, l;
      I last;
      D phase[2];
      simd::load(gain, s.gain + k);
      simd::load(d, s.d + k);
      simd::load(u, s.upper + k);
      simd::load(l, s.lower + k);
      simd::load(last, s.last + k);
      simd::load(phase[0], s.phase + k);
      simd::load(phase[1], s.phase + k + W / 2);
      // The tone ratios wait in the confidences' place until the second loop reads them.
      for (std::size_t i = 0; i < s.count; ++i) {
        F m, sp;
        if (s.offsets == 1) {
          m = zero + s.mark[i];
          sp = zero + s.space[i];
        } else {
          for (int j = 0; j < W; ++j) {
            m[j] = s.mark[offset[j] + i];
            sp[j] = s.space[offset[j] + i];
          }
        }
        const F bs = gain * sp;
        simd::store(s.confidences + i * lanes + k, (m - bs) / (m + bs + tiny));
      }
      for (std::size_t i = 0; i < s.count; ++i) {
        F ratio;
        simd::load(ratio, s.confidences + i * lanes + k);
        d += (ratio - d) * smoothing;
        u += (u < d ? attack : decay) * (d - u);
        l += (d < l ? attack : decay) * (d - l);
        const F mid = (u + l) / two;
        const I bit = d > mid;
        const I changed = bit != last;
        last = bit;
        F c = clear_sign(d - mid, sign_off) / ((u - l) * half + tiny);
        c = c > one ? one : c;
        c = c < zero ? zero : c;

        // The bit clock, pulled towards the transition phase at every level change.
        L sampled[2];
        for (int h = 0; h < 2; ++h) {
          D p = phase[h];
          p = widen(changed, h) ? p + (target - p) * pull : p;
          p += step;
          sampled[h] = p >= whole;
          phase[h] = sampled[h] ? p - whole : p;
        }
        // Kept out of subnormal range, after the bit was sampled. That almost never changes
        // anything, so it is tested for first and the next sample need not wait for the clock.
        // On the magnitudes' bit patterns m, 0 < m < 1e-15 is one signed comparison once m - 1
        // is moved down by 2^31, which leaves 0 at the top; so the least of the three decides.
        const I below = min(min(nonzero_key(d, sign_off), nonzero_key(u, sign_off)), nonzero_key(l, sign_off)) < tiny_key;
        if (bits_of(below) != 0) [[unlikely]] {
          const I tick = narrow(sampled[0], sampled[1]);
          d = (tick & (clear_sign(d, sign_off) < negligible)) ? zero : d;
          u = (tick & (clear_sign(u, sign_off) < negligible)) ? zero : u;
          l = (tick & (clear_sign(l, sign_off) < negligible)) ? zero : l;
        }
        simd::store(s.confidences + i * lanes + k, c);
        std::uint8_t& ticks = s.ticks[i * s.groups + group];
        std::uint8_t& bits = s.bits[i * s.groups + group];
        const unsigned ticked = (bits_of(sampled[0]) | bits_of(sampled[1]) << (W / 2)) << (part * W);
        const unsigned levels = bits_of(bit) << (part * W);
        ticks = static_cast<std::uint8_t>(part == 0 ? ticked : ticks | ticked);
        bits = static_cast<std::uint8_t>(part == 0 ? levels : bits | levels);
      }
      simd::store(s.d + k, d);
      simd::store(s.upper + k, u);
      simd::store(s.lower + k, l);
      simd::store(s.last + k, last);
      simd::store(s.phase + k, phase[0]);
      simd::store(s.phase + k + W / 2, phase[1]);
    }
  }
}

__attribute__((target("avx2"))) void update_avx2(const Lanes& s) { update<8>(s); }
void update_baseline(const Lanes& s) { update<4>(s); }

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
  if (max_count > 65536) fatal::end("a run of the slices is at most 65536 samples");  // the tick list's width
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
  ticked_.assign(max_count * groups_, {});
  places_.resize(max_count * groups_);
  for (std::size_t b = 0; b < places_.size(); ++b)
    places_[b] = {static_cast<std::uint16_t>(b / groups_), static_cast<std::uint16_t>(b % groups_)};
  bits_.assign(max_count * groups_, 0);
  confidences_.assign(max_count * lanes_, 0.0f);
}

void SliceLanes::run(const float* mark, const float* space, std::size_t stride, std::size_t count) {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  (avx2 ? update_avx2 : update_baseline)({mark, space, stride, count, groups_, balances_, offsets_, gain_.data(), d_.data(), upper_.data(), lower_.data(),
          last_.data(), phase_.data(), ticks_.data(), bits_.data(), confidences_.data(), smoothing_, attack_, decay_,
          step_, target_, pull_});
  // Most samples tick no slice; the ones that do are listed without a branch per sample, so
  // the decoders' loop need not guess which.
  std::size_t n = 0;
  for (std::size_t b = 0; b < count * groups_; ++b) {
    ticked_[n] = places_[b];
    n += ticks_[b] != 0;
  }
  ticked_count_ = n;
}

}  // namespace afsk_modem
