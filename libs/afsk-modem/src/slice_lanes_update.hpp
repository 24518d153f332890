#pragma once
// The slices' per-sample update, as one template for the lane widths: W = 8 in
// slice_lanes_avx2.cpp (compiled for AVX2) and W = 4 in slice_lanes.cpp (the baseline). The
// functions live in an unnamed namespace, so each of the two files keeps its own copies: shared
// inline copies could be merged by the linker, and the baseline would then run AVX2 code.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#ifdef __AVX2__
#include <immintrin.h>
#endif

#include "simd.hpp"

namespace afsk_modem {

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

void update_avx2(const Lanes& s);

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
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

// Each 32-bit lane mask widened to 64 bits, for the lower and the upper half of the lanes.
[[gnu::always_inline]] inline Vec<4>::L widen(Vec<4>::I m, int half) {
  return half == 0 ? reinterpret_cast<Vec<4>::L>(__builtin_shufflevector(m, m, 0, 0, 1, 1))
                   : reinterpret_cast<Vec<4>::L>(__builtin_shufflevector(m, m, 2, 2, 3, 3));
}

// Two halves of 64-bit lane masks back into one vector of 32-bit masks.
[[gnu::always_inline]] inline Vec<4>::I narrow(Vec<4>::L lo, Vec<4>::L hi) {
  return __builtin_shufflevector(reinterpret_cast<Vec<4>::I>(lo), reinterpret_cast<Vec<4>::I>(hi), 0, 2, 4, 6);
}

// One bit per lane whose mask is set, lane 0 in bit 0.
[[gnu::always_inline]] inline unsigned bits_of(Vec<4>::I m) {
  return static_cast<unsigned>(__builtin_ia32_movmskps(reinterpret_cast<Vec<4>::F>(m)));
}
// The same for 64-bit lane masks.
[[gnu::always_inline]] inline unsigned bits_of(Vec<4>::L m) {
  typedef double D2 __attribute__((vector_size(16)));
  return static_cast<unsigned>(__builtin_ia32_movmskpd(reinterpret_cast<D2>(m)));
}
// Per lane `yes` where the 64-bit mask is set, else `no`.
[[gnu::always_inline]] inline Vec<4>::D select(Vec<4>::L mask, Vec<4>::D yes, Vec<4>::D no) { return mask ? yes : no; }

#ifdef __AVX2__
// The same at W = 8, with AVX2's own instructions (this part is compiled in the AVX2 file only).
[[gnu::always_inline]] inline Vec<8>::L widen(Vec<8>::I m, int half) {
  const __m128i part = half == 0 ? _mm256_castsi256_si128(__m256i(m)) : _mm256_extracti128_si256(__m256i(m), 1);
  return Vec<8>::L(_mm256_cvtepi32_epi64(part));
}
[[gnu::always_inline]] inline Vec<8>::I narrow(Vec<8>::L lo, Vec<8>::L hi) {
  return __builtin_shufflevector(reinterpret_cast<Vec<8>::I>(lo), reinterpret_cast<Vec<8>::I>(hi), 0, 2, 4, 6, 8, 10, 12, 14);
}
[[gnu::always_inline]] inline unsigned bits_of(Vec<8>::I m) {
  return static_cast<unsigned>(_mm256_movemask_ps(__m256(m)));
}
[[gnu::always_inline]] inline unsigned bits_of(Vec<8>::L m) {
  return static_cast<unsigned>(_mm256_movemask_pd(__m256d(m)));
}
// Every lane of a mask is all ones or all zeros, so the sign bit that blendv reads decides.
[[gnu::always_inline]] inline Vec<8>::D select(Vec<8>::L mask, Vec<8>::D yes, Vec<8>::D no) {
  return Vec<8>::D(_mm256_blendv_pd(__m256d(no), __m256d(yes), __m256d(mask)));
}
#endif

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
  // The run's sizes and arrays in locals: the stores below go through memcpy, which may alias
  // anything, and would make every field of `s` be read again for each sample.
  const std::size_t count = s.count, groups = s.groups, lanes = groups * simd::kLanes;
  const bool one_offset = s.offsets == 1;
  const float* const mark = s.mark;
  const float* const space = s.space;
  float* const confidences = s.confidences;
  std::uint8_t* const tick_bytes = s.ticks;
  std::uint8_t* const bit_bytes = s.bits;
  for (std::size_t group = 0; group < groups; ++group) {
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
      for (std::size_t i = 0; i < count; ++i) {
        F m, sp;
        if (one_offset) {
          m = zero + mark[i];
          sp = zero + space[i];
        } else {
          for (int j = 0; j < W; ++j) {
            m[j] = mark[offset[j] + i];
            sp[j] = space[offset[j] + i];
          }
        }
        const F bs = gain * sp;
        simd::store(confidences + i * lanes + k, (m - bs) / (m + bs + tiny));
      }
      for (std::size_t i = 0; i < count; ++i) {
        F ratio;
        simd::load(ratio, confidences + i * lanes + k);
        d += (ratio - d) * smoothing;
        u += (u < d ? attack : decay) * (d - u);
        l += (d < l ? attack : decay) * (d - l);
        const F mid = (u + l) / two;
        const I bit = d > mid;
        const I changed = bit ^ last;  // both are whole-lane masks
        last = bit;
        F c = clear_sign(d - mid, sign_off) / ((u - l) * half + tiny);
        c = c > one ? one : c;
        c = c < zero ? zero : c;

        // The bit clock, pulled towards the transition phase at every level change.
        L sampled[2];
        for (int h = 0; h < 2; ++h) {
          D p = phase[h];
          p = select(widen(changed, h), p + (target - p) * pull, p);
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
        simd::store(confidences + i * lanes + k, c);
        std::uint8_t& ticks = tick_bytes[i * groups + group];
        std::uint8_t& bits = bit_bytes[i * groups + group];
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

#pragma GCC diagnostic pop

}  // namespace
}  // namespace afsk_modem
