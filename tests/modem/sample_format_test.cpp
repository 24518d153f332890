// The sample conversions between sound-device formats and the host's floats, one row per
// format and value.

#include "modem/audio/sample_format.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace modem::audio {
namespace {

// Lays the values out as a device buffer would hold them, in native byte order. Each one takes the
// size of its carrier type, so a 24-bit sample fills four bytes.
template <SampleFormat F>
std::vector<std::byte> bytes_of(std::initializer_list<typename convert::Traits<F>::type> values) {
  std::vector<std::byte> out(values.size() * sizeof(typename convert::Traits<F>::type));
  std::memcpy(out.data(), values.begin(), out.size());
  return out;
}

// Converts a buffer of one mono frame. With at(), an empty result throws instead of reading past
// the end.
template <SampleFormat F>
float captured(typename convert::Traits<F>::type x) {
  auto block = convert::first_channel<F>(bytes_of<F>({x}), 1);
  return block.at(0);
}

// Brings each integer and float format to one type, so that a single table can hold them all.
// Where long double has a 64-bit mantissa, as on x86 Linux, even the 64-bit extremes stay exact.
template <class T>
long double ld(T v) {
  return static_cast<long double>(v);
}

// Runs put on a slot of exactly one sample and copies the bytes back with memcpy, since a byte
// array need not be aligned for the sample type.
template <SampleFormat F>
auto written(float s) {
  typename convert::Traits<F>::type x{};
  std::byte slot[sizeof x];
  convert::put<F>(slot, s);
  std::memcpy(&x, slot, sizeof x);
  return x;
}

// Signed values are divided by half their range: 16384 / 32768 is 0.5. Unsigned ones first lose
// their midpoint, so u8 255 gives (255 - 128) / 128, just under 1. In the i24 row without a sign
// byte, 0x00C00000 has bit 23 set and must read as -4194304, hence -0.5, not as a positive 1.5.
TEST(SampleFormat, CapturedSamplesBecomeFloatsByFullScale) {
  struct Case {
    std::string name;
    float got, want;
  } cases[] = {
      {"i8 -128", captured<SampleFormat::I8>(-128), -1.0f},
      {"i8 64", captured<SampleFormat::I8>(64), 0.5f},
      {"i16 16384", captured<SampleFormat::I16>(16384), 0.5f},
      {"i16 -32768", captured<SampleFormat::I16>(-32768), -1.0f},
      {"i24 -4194304", captured<SampleFormat::I24>(-4194304), -0.5f},
      {"i24 negative without its sign byte", captured<SampleFormat::I24>(0x00C00000), -0.5f},
      {"i32 min", captured<SampleFormat::I32>(std::numeric_limits<std::int32_t>::min()), -1.0f},
      {"i64 2^62", captured<SampleFormat::I64>(std::int64_t{1} << 62), 0.5f},
      {"u8 midpoint", captured<SampleFormat::U8>(128), 0.0f},
      {"u8 0", captured<SampleFormat::U8>(0), -1.0f},
      {"u8 255", captured<SampleFormat::U8>(255), 127.0f / 128.0f},
      {"u16 midpoint", captured<SampleFormat::U16>(32768), 0.0f},
      {"u16 0", captured<SampleFormat::U16>(0), -1.0f},
      {"u24 midpoint", captured<SampleFormat::U24>(8388608), 0.0f},
      {"u24 0", captured<SampleFormat::U24>(0), -1.0f},
      {"u32 midpoint", captured<SampleFormat::U32>(2147483648u), 0.0f},
      {"u64 0", captured<SampleFormat::U64>(0), -1.0f},
      {"f32", captured<SampleFormat::F32>(0.25f), 0.25f},
      {"f64 narrowed", captured<SampleFormat::F64>(-0.125), -0.125f},
  };
  // All rows share this one line, so the name is what tells a failing row apart.
  for (const auto& c : cases) EXPECT_FLOAT_EQ(c.got, c.want) << c.name;
}

// Scaling 1.0 gives one step more than a signed format can hold: 32768 for i16, which must clamp
// to 32767 rather than wrap to -32768. Fractions are cut toward zero, so 0.50001 * 32768 =
// 16384.33 becomes 16384. The i24 limit is that of its 32-bit carrier: 2.0 gives 16777216
// unclamped, and only a value such as 1e9 saturates.
TEST(SampleFormat, FloatsAreWrittenSaturating) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::string name;
    long double got, want;
  } cases[] = {
      {"i8 1.0", ld(written<SampleFormat::I8>(1.0f)), 127},
      {"i8 -1.0", ld(written<SampleFormat::I8>(-1.0f)), -128},
      {"i8 NaN", ld(written<SampleFormat::I8>(nan)), 0},
      {"i16 1.0", ld(written<SampleFormat::I16>(1.0f)), 32767},
      {"i16 -1.0", ld(written<SampleFormat::I16>(-1.0f)), -32768},
      {"i16 0.5 truncated", ld(written<SampleFormat::I16>(0.50001f)), 16384},
      {"i16 -0.00002 toward zero", ld(written<SampleFormat::I16>(-0.00002f)), 0},
      {"i24 2.0 beyond 24 bits", ld(written<SampleFormat::I24>(2.0f)), 16777216},
      {"i24 1e9 saturates at 32 bits", ld(written<SampleFormat::I24>(1e9f)), std::numeric_limits<std::int32_t>::max()},
      {"i32 1.0", ld(written<SampleFormat::I32>(1.0f)), std::numeric_limits<std::int32_t>::max()},
      {"i32 -1.0", ld(written<SampleFormat::I32>(-1.0f)), std::numeric_limits<std::int32_t>::min()},
      {"i32 NaN", ld(written<SampleFormat::I32>(nan)), 0},
      {"i64 -1.0", ld(written<SampleFormat::I64>(-1.0f)), std::numeric_limits<std::int64_t>::min()},
      {"i64 1.0", ld(written<SampleFormat::I64>(1.0f)), std::numeric_limits<std::int64_t>::max()},
      {"u8 0", ld(written<SampleFormat::U8>(0.0f)), 128},
      {"u8 -1.0", ld(written<SampleFormat::U8>(-1.0f)), 0},
      {"u8 1.0", ld(written<SampleFormat::U8>(1.0f)), 255},
      {"u16 0", ld(written<SampleFormat::U16>(0.0f)), 32768},
      {"u24 0", ld(written<SampleFormat::U24>(0.0f)), 8388608},
      {"u24 -1.0", ld(written<SampleFormat::U24>(-1.0f)), 0},
      {"u32 1.0", ld(written<SampleFormat::U32>(1.0f)), 4294967295.0L},
      {"u64 0", ld(written<SampleFormat::U64>(0.0f)), 9223372036854775808.0L},
      {"f32 unclipped", ld(written<SampleFormat::F32>(1.5f)), 1.5},
      {"f64", ld(written<SampleFormat::F64>(-0.75f)), -0.75},
  };
  // Compared exactly, unlike the captured values: an integer sample that is off by one is a
  // failure.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(SampleFormat, FirstChannelOfEveryFrameAPartialLastFrameIncluded) {
  // Stereo 16-bit: left 16384, right -1; then half a frame.
  auto block = convert::first_channel<SampleFormat::I16>(bytes_of<SampleFormat::I16>({16384, -1, -16384, -1, 8192}), 2);
  // Samples 0, 2 and 4 are taken: 16384, -16384 and 8192 over 32768. A right-hand -1 picked up by
  // mistake would show as about -0.00003.
  EXPECT_EQ(block, (std::vector<float>{0.5f, -0.5f, 0.25f}));
  // Taken literally, a count of 0 would leave no step from one frame to the next; as mono, both
  // samples come back.
  EXPECT_EQ(convert::first_channel<SampleFormat::I16>(bytes_of<SampleFormat::I16>({16384, 8192}), 0).size(), 2u)
      << "a channel count of 0 counts as 1";
}

TEST(SampleFormat, NamesAndSizes) {
  EXPECT_EQ(format_name(SampleFormat::DsdU16), "dsdu16");
  EXPECT_EQ(format_name(SampleFormat::U24), "u24");
  // Four bytes, not three: buffer sizes follow the carrier type.
  EXPECT_EQ(sample_bytes(SampleFormat::I24), 4u);
  EXPECT_EQ(sample_bytes(SampleFormat::F64), 8u);
  EXPECT_FALSE(is_pcm(SampleFormat::DsdU32));
  EXPECT_TRUE(is_pcm(SampleFormat::U64));
}

}  // namespace
}  // namespace modem::audio
