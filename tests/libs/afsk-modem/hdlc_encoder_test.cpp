// The transmit bit stream, checked against the test's own HDLC and FX.25 builders and the
// receive side's Reed-Solomon decoder.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "afsk_modem/fx25.hpp"
#include "afsk_modem/hdlc_encoder.hpp"
#include "frames.hpp"

namespace afsk_modem::hdlc_encoder {
namespace {

using Bits = std::vector<std::uint8_t>;

// Undoes NRZI from the starting level 1: no change is a 1.
Bits data_bits(const std::vector<std::uint8_t>& levels) {
  Bits bits;
  // The first bit is judged against this level, so the tests also pin the level the encoder starts
  // from. A flag, sent as 0 1 1 1 1 1 1 0, must appear as seven levels of 0 and then a 1.
  std::uint8_t previous = 1;
  for (std::uint8_t level : levels) {
    bits.push_back(level == previous ? 1 : 0);
    previous = level;
  }
  return bits;
}

Bits flags(std::size_t count) {
  Bits bits;
  for (std::size_t i = 0; i < count; ++i) test::put_byte(bits, kHdlcFlag);
  return bits;
}

Bits cat(std::initializer_list<Bits> parts) {
  Bits out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Frame bits between flags as the test's builder makes them, without flags.
Bits stuffed(const std::vector<std::uint8_t>& frame) { return test::hdlc_bits(test::with_fcs(frame), 0, 0); }

// The expected counts equal param * baud / 800, rounded up and then raised to the minimum; that is
// param in units of 10 ms at 8 bits per flag. 50 at 1200 baud gives 75, and 3 at 300 baud gives
// 1.125, hence 2. A negative baud rate falls back to the minimum.
TEST(HdlcEncoder, FlagCounts) {
  struct Case {
    std::uint32_t param;
    double baud;
    std::uint64_t minimum;
    std::uint64_t flags;
  } cases[] = {
      {50, 1200, 1, 75}, {3, 1200, 1, 5}, {100, 1200, 1, 150}, {50, 300, 1, 19}, {3, 300, 1, 2},
      {0, 1200, 1, 1},   {0, 1200, 2, 2}, {1, 300, 2, 2},     {255, 1200, 1, 383}, {10, -300, 1, 1},
      {8, 250, 1, 3},  // 2.5 rounds away from zero to 3
  };
  for (const auto& c : cases)
    EXPECT_EQ(flag_count(c.param, c.baud, c.minimum), c.flags) << c.param << " at " << c.baud << " baud";
}

TEST(HdlcEncoder, FrameBitsMatchAnIndependentStuffer) {
  const std::vector<std::vector<std::uint8_t>> frames = {
      test::ui_frame("N0CALL>APRS:plain"),
      {0xFF, 0xFF, 0xFF, 0x7E, 0x1F, 0xF8},  // runs of ones that need stuffing, across bytes
      {0x00},
  };
  // frame_bits takes the frame without its FCS and must add it before stuffing, since the
  // builder's side stuffs the FCS bytes as well. The one-byte frame shows that no minimum length
  // applies here.
  for (const auto& f : frames) EXPECT_EQ(frame_bits(f), stuffed(f));
}

// Settings are listed as delay, tail, check bytes and baud rate. The whole burst is compared, so a
// surplus or missing flag at either end or between frames fails. A delay of 10 at 1200 baud makes
// 15 flags, and a tail of 1 makes 1.5, rounded up to 2.
TEST(HdlcEncoder, PlainBursts) {
  const auto a = test::ui_frame("N0CALL>APRS:first");
  const auto b = test::ui_frame("K1ABC-7>APRS,WIDE1-1:second \xff\xff");
  const auto c = test::ui_frame("DL1AA>BEACON:third");
  struct Case {
    const char* what;
    std::vector<std::vector<std::uint8_t>> frames;
    BurstSettings settings;
    Bits expected;
  } cases[] = {
      {"defaults at 1200 baud", {a}, {50, 3, 0, 1200}, cat({flags(75), stuffed(a), flags(5)})},
      {"defaults at 300 baud", {a}, {50, 3, 0, 300}, cat({flags(19), stuffed(a), flags(2)})},
      {"no delay and no tail still flag once", {a}, {0, 0, 0, 1200}, cat({flags(1), stuffed(a), flags(1)})},
      {"three frames, one flag between each", {a, b, c}, {10, 1, 0, 1200},
       cat({flags(15), stuffed(a), flags(1), stuffed(b), flags(1), stuffed(c), flags(2)})},
      {"check bytes below 16 send plain AX.25", {a}, {10, 0, 15, 1200}, cat({flags(15), stuffed(a), flags(1)})},
  };
  for (const auto& k : cases) EXPECT_EQ(data_bits(encode_burst(k.frames, k.settings)), k.expected) << k.what;
}

// The expected choice takes the most check bytes that do not exceed the setting while the data
// part still holds `longest` bytes, then the shortest such code. With 64 allowed, 150 bytes get
// RS(255,191), but 200 bytes exceed 191 and drop to 32 check bytes in RS(255,223). At 240 bytes
// even 239 is too small and the result is null. A length equal to k still fits, as 32 bytes in
// RS(48,32) show.
TEST(HdlcEncoder, CodeChoice) {
  struct Case {
    std::uint8_t setting;
    std::size_t longest;
    std::optional<std::pair<unsigned, unsigned>> code;
  } cases[] = {
      {64, 100, {{192, 128}}}, {64, 150, {{255, 191}}}, {64, 200, {{255, 223}}}, {64, 230, {{255, 239}}},
      {64, 240, std::nullopt}, {16, 24, {{48, 32}}},     {16, 32, {{48, 32}}},     {16, 33, {{80, 64}}},
      {48, 20, {{64, 32}}},    {48, 224, {{255, 239}}},  {32, 64, {{96, 64}}},     {15, 10, std::nullopt},
      {1, 10, std::nullopt},   {255, 64, {{128, 64}}},
  };
  for (const auto& c : cases) {
    const fx25::Code* code = choose_code(c.setting, c.longest);
    if (!c.code) {
      EXPECT_EQ(code, nullptr) << int(c.setting) << "/" << c.longest;
      continue;
    }
    // Must stop the test here, because the next check dereferences the pointer.
    ASSERT_NE(code, nullptr) << int(c.setting) << "/" << c.longest;
    EXPECT_EQ(std::make_pair(code->n, code->k), *c.code) << int(c.setting) << "/" << c.longest;
  }
}

// Reads an FX.25 burst back: after the preamble, per frame the tag and the block.
struct Block {
  std::uint64_t tag = 0;
  std::vector<std::uint8_t> bytes;
};

// All blocks must have the same n, and each tag must follow the previous block directly, since
// `at` runs on without looking for flags. Reading with at() makes a burst that is too short throw
// instead of reading past its end.
std::vector<Block> blocks(const Bits& bits, std::size_t preamble, unsigned n, std::size_t count) {
  std::vector<Block> out;
  std::size_t at = preamble * 8;
  for (std::size_t f = 0; f < count; ++f) {
    Block b;
    // Widened to 64 bits before the shift, as i goes up to 63. The tag's lowest bit is sent first,
    // like the bits of each byte.
    for (int i = 0; i < 64; ++i) b.tag |= std::uint64_t{bits.at(at++)} << i;
    for (unsigned j = 0; j < n; ++j) {
      std::uint8_t byte = 0;
      for (int i = 0; i < 8; ++i) byte |= static_cast<std::uint8_t>(bits.at(at++) << i);
      b.bytes.push_back(byte);
    }
    out.push_back(std::move(b));
  }
  return out;
}

TEST(HdlcEncoder, Fx25Blocks) {
  // 20 bytes without a stuffed bit: 24 bytes between and with its flags, the 16-byte case.
  std::vector<std::uint8_t> twenty(20, 0x41);
  const auto longer = test::ui_frame("N0CALL>APRS:a frame of some length for the bigger code, 0123456789");
  struct Case {
    const char* what;
    std::vector<std::vector<std::uint8_t>> frames;
    std::uint8_t setting;
    unsigned n, k;
  } cases[] = {
      {"a short frame takes the shortest 16-byte code", {twenty}, 16, 48, 32},
      {"a partly used byte goes on with the flag pattern", {longer}, 32, 160, 128},
      {"the longest frame decides the code for all", {twenty, longer}, 64, 192, 128},
  };
  for (const auto& c : cases) {
    const auto bits = data_bits(encode_burst(c.frames, {10, 0, c.setting, 1200}));
    const auto got = blocks(bits, 15, c.n, c.frames.size());
    // No flags stand between blocks. For the two-frame row this is 120 + 2 * (64 + 1536) + 16 =
    // 3336 bits.
    EXPECT_EQ(bits.size(), 15 * 8 + c.frames.size() * (64 + 8 * c.n) + 2 * 8) << c.what << ": two tail flags at least";
    EXPECT_EQ(Bits(bits.end() - 16, bits.end()), flags(2)) << c.what;
    for (std::size_t f = 0; f < c.frames.size(); ++f) {
      const fx25::Code* code = fx25::match_tag(got[f].tag);
      ASSERT_NE(code, nullptr) << c.what;
      // match_tag accepts up to six wrong bits, so finding a code does not prove that the tag was
      // sent exactly.
      EXPECT_EQ(code->value, got[f].tag) << c.what;
      EXPECT_EQ(std::make_pair(code->n, code->k), std::make_pair(c.n, c.k)) << c.what;
      // Data: the flag-framed frame, then the flag pattern on from where it ends.
      const Bits framed = test::hdlc_bits(test::with_fcs(c.frames[f]), 1, 1);
      std::vector<std::uint8_t> data(c.k, 0);
      for (std::size_t i = 0; i < 8 * c.k; ++i) {
        // The fill follows the bit position in the block, not the frame's end. If stuffing makes
        // the framed bits end two bits into a byte, the rest of that byte is flag bits 2 to 7, and
        // whole flags follow on byte boundaries.
        const int bit = i < framed.size() ? framed[i] : (kHdlcFlag >> (i % 8)) & 1;
        data[i / 8] |= static_cast<std::uint8_t>(bit << (i % 8));
      }
      EXPECT_EQ(std::vector<std::uint8_t>(got[f].bytes.begin(), got[f].bytes.begin() + c.k), data) << c.what;
      auto block = got[f].bytes;
      EXPECT_EQ(fx25::decode_block(*code, block, {}), 0u) << c.what << ": a clean block needs no correction";
      // The extracted frame comes back without its FCS, so it is compared with the input frame
      // itself.
      EXPECT_EQ(fx25::extract_frame(block, c.k), c.frames[f]) << c.what;
    }
  }
}

// Each call must start from the same line level and carry nothing over from the call before.
// Setting 0 takes the plain path, 16 and 64 the FX.25 one.
TEST(HdlcEncoder, SameInputSameLevels) {
  const std::vector<std::vector<std::uint8_t>> frames = {test::ui_frame("N0CALL>APRS:again")};
  for (std::uint8_t setting : {0, 16, 64})
    EXPECT_EQ(encode_burst(frames, {50, 3, setting, 1200}), encode_burst(frames, {50, 3, setting, 1200}));
}

}  // namespace
}  // namespace afsk_modem::hdlc_encoder
