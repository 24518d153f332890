#include "slice_lanes.hpp"

#include <algorithm>
#include <cmath>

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
[[gnu::always_inline]] inline unsigned bits_of(Vec<8>::I m) {
  Vec<8>::I w = m & Vec<8>::I{1, 2, 4, 8, 16, 32, 64, 128};
  w |= __builtin_shufflevector(w, w, 4, 5, 6, 7, 0, 1, 2, 3);
  w |= __builtin_shufflevector(w, w, 2, 3, 0, 1, 6, 7, 4, 5);
  w |= __builtin_shufflevector(w, w, 1, 0, 3, 2, 5, 4, 7, 6);
  return static_cast<unsigned>(w[0]);
}
[[gnu::always_inline]] inline unsigned bits_of(Vec<4>::I m) {
  Vec<4>::I w = m & Vec<4>::I{1, 2, 4, 8};
  w |= __builtin_shufflevector(w, w, 2, 3, 0, 1);
  w |= __builtin_shufflevector(w, w, 1, 0, 3, 2);
  return static_cast<unsigned>(w[0]);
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
  std::int32_t* bits;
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
  const std::size_t lanes = s.groups * simd::kLanes;
  for (std::size_t i = 0; i < s.count; ++i) {
    for (std::size_t group = 0; group < s.groups; ++group) {
      unsigned ticks = 0;
      for (std::size_t part = 0; part < simd::kLanes / W; ++part) {
        const std::size_t k = group * simd::kLanes + part * W;
        F m, sp;
        if (s.offsets == 1) {
          m = zero + s.mark[i];
          sp = zero + s.space[i];
        } else {
          for (int j = 0; j < W; ++j) {
            const std::size_t o = std::min((k + j) / s.balances, s.offsets - 1);
            m[j] = s.mark[o * s.stride + i];
            sp[j] = s.space[o * s.stride + i];
          }
        }
        F gain, d, u, l;
        simd::load(gain, s.gain + k);
        simd::load(d, s.d + k);
        simd::load(u, s.upper + k);
        simd::load(l, s.lower + k);
        const F bs = gain * sp;
        d += ((m - bs) / (m + bs + tiny) - d) * smoothing;
        u += (u < d ? attack : decay) * (d - u);
        l += (d < l ? attack : decay) * (d - l);
        const F mid = (u + l) / two;
        const I bit = d > mid;
        I last;
        simd::load(last, s.last + k);
        const I changed = bit != last;
        simd::store(s.last + k, bit);
        F c = clear_sign(d - mid, sign_off) / ((u - l) * half + tiny);
        c = c > one ? one : c;
        c = c < zero ? zero : c;

        // The bit clock, pulled towards the transition phase at every level change.
        L sampled[2];
        for (int h = 0; h < 2; ++h) {
          D p;
          simd::load(p, s.phase + k + h * W / 2);
          p = widen(changed, h) ? p + (target - p) * pull : p;
          p += step;
          sampled[h] = p >= whole;
          p = sampled[h] ? p - whole : p;
          simd::store(s.phase + k + h * W / 2, p);
        }
        const I tick = narrow(sampled[0], sampled[1]);
        // Kept out of subnormal range, after the bit was sampled. That almost never changes
        // anything, so it is tested for first and the next sample need not wait for the clock.
        const I tiny_values = ((clear_sign(d, sign_off) < negligible) & (d != zero)) | ((clear_sign(u, sign_off) < negligible) & (u != zero)) |
                              ((clear_sign(l, sign_off) < negligible) & (l != zero));
        if (bits_of(tiny_values) != 0) [[unlikely]] {
          d = (tick & (clear_sign(d, sign_off) < negligible)) ? zero : d;
          u = (tick & (clear_sign(u, sign_off) < negligible)) ? zero : u;
          l = (tick & (clear_sign(l, sign_off) < negligible)) ? zero : l;
        }
        simd::store(s.d + k, d);
        simd::store(s.upper + k, u);
        simd::store(s.lower + k, l);
        simd::store(s.bits + i * lanes + k, bit);
        simd::store(s.confidences + i * lanes + k, c);
        ticks |= bits_of(tick) << (part * W);
      }
      s.ticks[i * s.groups + group] = static_cast<std::uint8_t>(ticks);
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
  static const bool avx2 = __builtin_cpu_supports("avx2");
  (avx2 ? update_avx2 : update_baseline)({mark, space, stride, count, groups_, balances_, offsets_, gain_.data(), d_.data(), upper_.data(), lower_.data(),
          last_.data(), phase_.data(), ticks_.data(), bits_.data(), confidences_.data(), smoothing_, attack_, decay_,
          step_, target_, pull_});
}

}  // namespace afsk_modem
