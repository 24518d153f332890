#pragma once
// The sample formats a sound device may take, and the one place where samples change between
// a device's format and the host's mono 32-bit floats. Captured integers become floats by
// their full scale (unsigned ones around their midpoint); floats become integers saturating,
// a NaN giving 0.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <string_view>
#include <vector>

#include "modem/audio/audio_host.hpp"

namespace modem::audio {

// "i16", "f32", "dsdu8", ...
std::string_view format_name(SampleFormat format);

// The DSD formats carry no samples this host can read or write.
bool is_pcm(SampleFormat format);

// Bytes of one sample in memory (a 24-bit sample sits in 4 bytes).
std::size_t sample_bytes(SampleFormat format);

namespace convert {

// `v` cut toward zero into I's range; NaN gives 0.
template <class I>
I saturate(double v) {
  if (std::isnan(v)) return 0;
  constexpr double top = static_cast<double>(std::numeric_limits<I>::max());
  constexpr double bottom = static_cast<double>(std::numeric_limits<I>::min());
  if (v >= top) return std::numeric_limits<I>::max();
  if (v <= bottom) return std::numeric_limits<I>::min();
  return static_cast<I>(v);
}

template <class I>
I clamped(float s, float scale) {
  const float v = s * scale;
  if (std::isnan(v)) return 0;
  const float lo = static_cast<float>(std::numeric_limits<I>::min());
  const float hi = static_cast<float>(std::numeric_limits<I>::max());
  return static_cast<I>(v < lo ? lo : v > hi ? hi : v);
}

inline std::int32_t sign_extend_24(std::int32_t x) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(x) << 8) >> 8;
}

// Per format: the type in memory, the float of a captured sample, the value written for a float.
template <SampleFormat F>
struct Traits;

template <>
struct Traits<SampleFormat::I8> {
  using type = std::int8_t;
  static float in(type x) { return static_cast<float>(x) * (1.0f / 128.0f); }
  static type out(float s) { return clamped<std::int8_t>(s, 128.0f); }
};
template <>
struct Traits<SampleFormat::I16> {
  using type = std::int16_t;
  static float in(type x) { return static_cast<float>(x) * (1.0f / 32768.0f); }
  static type out(float s) { return clamped<std::int16_t>(s, 32768.0f); }
};
template <>
struct Traits<SampleFormat::I24> {
  using type = std::int32_t;
  static float in(type x) { return static_cast<float>(sign_extend_24(x)) * (1.0f / 8388608.0f); }
  static type out(float s) { return saturate<std::int32_t>(static_cast<double>(s) * 8388608.0); }
};
template <>
struct Traits<SampleFormat::I32> {
  using type = std::int32_t;
  static float in(type x) { return static_cast<float>(x) * (1.0f / 2147483648.0f); }
  static type out(float s) { return saturate<std::int32_t>(static_cast<double>(s) * 2147483648.0); }
};
template <>
struct Traits<SampleFormat::I64> {
  using type = std::int64_t;
  static float in(type x) { return static_cast<float>(x) * (1.0f / 9223372036854775808.0f); }
  static type out(float s) { return saturate<std::int64_t>(static_cast<double>(s) * 9223372036854775808.0); }
};
template <>
struct Traits<SampleFormat::U8> {
  using type = std::uint8_t;
  static float in(type x) {
    return Traits<SampleFormat::I8>::in(static_cast<std::int8_t>(static_cast<std::uint8_t>(x - 128u)));
  }
  static type out(float s) {
    return static_cast<type>(static_cast<std::uint8_t>(Traits<SampleFormat::I8>::out(s)) + 128u);
  }
};
template <>
struct Traits<SampleFormat::U16> {
  using type = std::uint16_t;
  static float in(type x) {
    return Traits<SampleFormat::I16>::in(static_cast<std::int16_t>(static_cast<std::uint16_t>(x - 32768u)));
  }
  static type out(float s) {
    return static_cast<type>(static_cast<std::uint16_t>(Traits<SampleFormat::I16>::out(s)) + 32768u);
  }
};
template <>
struct Traits<SampleFormat::U24> {
  using type = std::uint32_t;
  static float in(type x) { return static_cast<float>(static_cast<std::int32_t>(x - 8388608u)) * (1.0f / 8388608.0f); }
  static type out(float s) { return static_cast<std::uint32_t>(Traits<SampleFormat::I24>::out(s)) + 8388608u; }
};
template <>
struct Traits<SampleFormat::U32> {
  using type = std::uint32_t;
  static float in(type x) { return Traits<SampleFormat::I32>::in(static_cast<std::int32_t>(x - 2147483648u)); }
  static type out(float s) { return static_cast<std::uint32_t>(Traits<SampleFormat::I32>::out(s)) + 2147483648u; }
};
template <>
struct Traits<SampleFormat::U64> {
  using type = std::uint64_t;
  static float in(type x) { return Traits<SampleFormat::I64>::in(static_cast<std::int64_t>(x - 9223372036854775808u)); }
  static type out(float s) {
    return static_cast<std::uint64_t>(Traits<SampleFormat::I64>::out(s)) + 9223372036854775808u;
  }
};
template <>
struct Traits<SampleFormat::F32> {
  using type = float;
  static float in(type x) { return x; }
  static type out(float s) { return s; }
};
template <>
struct Traits<SampleFormat::F64> {
  using type = double;
  static float in(type x) { return static_cast<float>(x); }
  static type out(float s) { return static_cast<double>(s); }
};

// The first channel of every frame in `bytes` (a last partial frame counts), as floats.
template <SampleFormat F>
std::vector<float> first_channel(std::span<const std::byte> bytes, std::uint16_t channels) {
  using T = typename Traits<F>::type;
  const std::size_t step = channels == 0 ? 1 : channels;
  const std::size_t samples = bytes.size() / sizeof(T);
  std::vector<float> block((samples + step - 1) / step);
  for (std::size_t i = 0, at = 0; at < samples; ++i, at += step) {
    T x;
    std::memcpy(&x, bytes.data() + at * sizeof(T), sizeof(T));
    block[i] = Traits<F>::in(x);
  }
  return block;
}

// Writes `s` in the format at `slot`.
template <SampleFormat F>
void put(std::byte* slot, float s) {
  const auto v = Traits<F>::out(s);
  std::memcpy(slot, &v, sizeof v);
}

}  // namespace convert

// Runs `work.template operator()<F>()` with the format as a compile-time value, so that every
// format gets its own instance of a data callback; false for the DSD formats.
template <class Work>
bool with_format(SampleFormat format, Work&& work) {
  using enum SampleFormat;
  switch (format) {
    case I8: work.template operator()<I8>(); return true;
    case I16: work.template operator()<I16>(); return true;
    case I24: work.template operator()<I24>(); return true;
    case I32: work.template operator()<I32>(); return true;
    case I64: work.template operator()<I64>(); return true;
    case U8: work.template operator()<U8>(); return true;
    case U16: work.template operator()<U16>(); return true;
    case U24: work.template operator()<U24>(); return true;
    case U32: work.template operator()<U32>(); return true;
    case U64: work.template operator()<U64>(); return true;
    case F32: work.template operator()<F32>(); return true;
    case F64: work.template operator()<F64>(); return true;
    case DsdU8:
    case DsdU16:
    case DsdU32: return false;
  }
  return false;
}

}  // namespace modem::audio
