#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "wav/wav.hpp"

namespace wav {
namespace {

using Bytes = std::vector<std::uint8_t>;

void put(Bytes& b, std::uint32_t v, int n) {
  for (int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void chunk(Bytes& b, const char* id, const Bytes& body, std::uint32_t declared = UINT32_MAX) {
  b.insert(b.end(), id, id + 4);
  put(b, declared == UINT32_MAX ? static_cast<std::uint32_t>(body.size()) : declared, 4);
  b.insert(b.end(), body.begin(), body.end());
  if (body.size() % 2 == 1 && declared == UINT32_MAX) b.push_back(0);
}

Bytes fmt_body(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits) {
  Bytes b;
  put(b, tag, 2);
  put(b, channels, 2);
  put(b, rate, 4);
  put(b, rate * channels * bits / 8, 4);
  put(b, channels * bits / 8, 2);
  put(b, bits, 2);
  return b;
}

Bytes riff(const Bytes& chunks) {
  Bytes b{'R', 'I', 'F', 'F'};
  put(b, static_cast<std::uint32_t>(chunks.size() + 4), 4);
  b.insert(b.end(), {'W', 'A', 'V', 'E'});
  b.insert(b.end(), chunks.begin(), chunks.end());
  return b;
}

Bytes pcm16(std::initializer_list<int> samples) {
  Bytes b;
  for (int s : samples) put(b, static_cast<std::uint32_t>(s), 2);
  return b;
}

TEST(Wav, Errors) {
  Bytes fmt16;
  chunk(fmt16, "fmt ", fmt_body(1, 1, 8000, 16));
  Bytes data;
  chunk(data, "data", pcm16({1, 2}));
  auto join = [](Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  Bytes short_fmt;
  chunk(short_fmt, "fmt ", Bytes(14, 0));
  Bytes eight_bit, no_rate, double_float;
  chunk(eight_bit, "fmt ", fmt_body(1, 1, 8000, 8));
  chunk(no_rate, "fmt ", fmt_body(1, 0, 8000, 16));
  chunk(double_float, "fmt ", fmt_body(3, 1, 8000, 64));

  struct Case {
    const char* what;
    Bytes bytes;
    const char* error;
  } cases[] = {
      {"too short", Bytes{'R', 'I', 'F', 'F'}, "not a WAV file"},
      {"not RIFF", [&] { auto b = riff(join(fmt16, data)); b[0] = 'X'; return b; }(), "not a WAV file"},
      {"not WAVE", [&] { auto b = riff(join(fmt16, data)); b[8] = 'X'; return b; }(), "not a WAV file"},
      {"header only", riff({}), "the WAV file has no audio in it"},
      {"no data chunk", riff(fmt16), "the WAV file has no audio in it"},
      {"short format chunk", riff(join(short_fmt, data)), "the WAV format chunk is too short"},
      {"data first", riff(join(data, fmt16)), "WAV data before its format"},
      {"no channels", riff(join(no_rate, data)), "the WAV format names no channels or no rate"},
      {"8-bit PCM", riff(join(eight_bit, data)), "a WAV encoding this does not read"},
      {"64-bit float", riff(join(double_float, data)), "a WAV encoding this does not read"},
  };
  for (const auto& c : cases) {
    auto r = parse(c.bytes);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
  }
}

TEST(Wav, Encodings) {
  auto one = [](std::uint16_t tag, std::uint16_t bits, Bytes samples, Bytes extra_fmt = {}) {
    Bytes chunks;
    Bytes body = fmt_body(tag, 1, 22050, bits);
    body.insert(body.end(), extra_fmt.begin(), extra_fmt.end());
    chunk(chunks, "fmt ", body);
    chunk(chunks, "data", samples);
    return parse(riff(chunks));
  };
  auto r16 = one(1, 16, pcm16({0x4000, 0x8000, 0x7FFF}));
  ASSERT_TRUE(r16);
  EXPECT_EQ(r16->rate, 22050u);
  EXPECT_EQ(r16->samples, (std::vector<float>{0.5f, -1.0f, 32767.0f / 32768.0f}));

  Bytes s24;
  put(s24, 0xC00000, 3);
  put(s24, 0x400000, 3);
  auto r24 = one(1, 24, s24);
  ASSERT_TRUE(r24);
  EXPECT_EQ(r24->samples, (std::vector<float>{-0.5f, 0.5f}));

  Bytes s32;
  put(s32, 0x80000000u, 4);
  put(s32, 0x20000000u, 4);
  auto r32 = one(1, 32, s32);
  ASSERT_TRUE(r32);
  EXPECT_EQ(r32->samples, (std::vector<float>{-1.0f, 0.25f}));

  Bytes f32;
  for (float f : {0.75f, std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::infinity(), -0.25f}) {
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    put(f32, u, 4);
  }
  auto rf = one(3, 32, f32);
  ASSERT_TRUE(rf);
  EXPECT_EQ(rf->samples, (std::vector<float>{0.75f, 0.0f, 0.0f, -0.25f})) << "non-finite samples read as silence";

  Bytes extensible;  // cbSize, valid bits, channel mask, then the sub-format GUID's first two bytes
  put(extensible, 22, 2);
  put(extensible, 16, 2);
  put(extensible, 4, 4);
  put(extensible, 1, 2);
  auto rx = one(0xFFFE, 16, pcm16({0x2000}), extensible);
  ASSERT_TRUE(rx);
  EXPECT_EQ(rx->samples, std::vector<float>{0.25f});
}

TEST(Wav, LayoutEdgeCases) {
  // An odd-sized chunk before "data" is followed by a pad byte.
  Bytes chunks;
  chunk(chunks, "fmt ", fmt_body(1, 2, 48000, 16));
  chunk(chunks, "LIST", Bytes{'a', 'b', 'c'});
  chunk(chunks, "data", pcm16({0x1000, 0x7000, -0x1000, 0x7000, 0x2000}));  // stereo, half a frame at the end
  auto r = parse(riff(chunks));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->samples, (std::vector<float>{0.125f, -0.125f})) << "left channel, whole frames";

  // A data size that runs past the end of the file: read up to the last whole frame.
  Bytes cut;
  chunk(cut, "fmt ", fmt_body(1, 1, 8000, 16));
  chunk(cut, "data", pcm16({100, 200, 300}), 1000);
  cut.push_back(0x55);  // half a sample
  r = parse(riff(cut));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->samples.size(), 3u);

  Bytes empty;
  chunk(empty, "fmt ", fmt_body(1, 1, 8000, 16));
  chunk(empty, "data", {});
  r = parse(riff(empty));
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->samples.empty());
}

std::uint32_t u32(const std::uint8_t* at) { return at[0] | at[1] << 8 | at[2] << 16 | static_cast<std::uint32_t>(at[3]) << 24; }

TEST(Wav, Header) {
  auto h = header(44100, 1000);
  EXPECT_EQ(std::string(h.begin(), h.begin() + 4), "RIFF");
  EXPECT_EQ(u32(&h[4]), 2000u + 36);
  EXPECT_EQ(std::string(h.begin() + 8, h.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(u32(&h[16]), 16u);
  EXPECT_EQ(h[20] | h[21] << 8, 1);
  EXPECT_EQ(h[22] | h[23] << 8, 1);
  EXPECT_EQ(u32(&h[24]), 44100u);
  EXPECT_EQ(u32(&h[28]), 88200u);
  EXPECT_EQ(h[32] | h[33] << 8, 2);
  EXPECT_EQ(h[34] | h[35] << 8, 16);
  EXPECT_EQ(std::string(h.begin() + 36, h.begin() + 40), "data");
  EXPECT_EQ(u32(&h[40]), 2000u);
  auto huge = header(48000, 1ull << 32);
  EXPECT_EQ(u32(&huge[40]), 0xFFFFFFD3u);
  EXPECT_EQ(u32(&huge[4]), 0xFFFFFFF7u);
}

TEST(Wav, WriterClipsAndFinishes) {
  char dir_template[] = "/tmp/afsk-wav-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::filesystem::path dir(dir_template);
  auto writer = WavWriter::create(dir / "capture.wav", 8000);
  ASSERT_TRUE(writer) << writer.error();
  ASSERT_TRUE(writer->write(std::vector<float>{-1.0f, 1.0f, -2.0f, 3.0f, 0.5f, -0.00001f}));
  auto done = writer->finish();
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->first, dir / "capture.wav");
  EXPECT_DOUBLE_EQ(done->second, 6.0 / 8000);

  std::ifstream in(dir / "capture.wav", std::ios::binary);
  Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(bytes.size(), 44u + 12);
  EXPECT_EQ(u32(&bytes[40]), 12u);
  std::vector<int> samples;
  for (std::size_t i = 44; i < bytes.size(); i += 2) samples.push_back(static_cast<std::int16_t>(bytes[i] | bytes[i + 1] << 8));
  EXPECT_EQ(samples, (std::vector<int>{-32767, 32767, -32767, 32767, 16383, 0}));
  auto parsed = parse(bytes);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->rate, 8000u);
  EXPECT_EQ(parsed->samples.size(), 6u);
  std::filesystem::remove_all(dir);

  EXPECT_FALSE(WavWriter::create("/nonexistent-folder/capture.wav", 8000));
}

}  // namespace
}  // namespace wav
