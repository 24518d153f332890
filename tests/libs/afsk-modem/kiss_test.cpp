/*
 * Checks KISS framing in both directions: a deframer turns wire bytes into commands with payloads,
 * and data_frame() builds the wire form. In the table test, the frames that push() returns go
 * through apply(), which gives back the data frames and writes parameter commands into a Params. A
 * deframer keeps its partial frame and escape state between pushes, so the order and split of the
 * writes are part of what is tested.
 */
#include <vector>

#include <gtest/gtest.h>

#include "afsk_modem/kiss.hpp"

namespace afsk_modem::kiss {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The default fill needs no escape, so n bytes here are n bytes on the wire. With the type byte in
// front, 4095 of them make exactly 4096.
Bytes frame_of(std::size_t n, std::uint8_t fill = 0x41) { return Bytes(n, fill); }

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(Kiss, DeframingCases) {
  const Bytes f = {0x82, 0xA0, 0x41};
  struct Case {
    const char* what;
    std::vector<Bytes> writes;  // fed in turn to one deframer
    std::vector<Bytes> data;    // data frames the writes give, in order
    // Empty braces mean the defaults. The initialiser does not follow command order: the
    // "parameters" case sends 100, 255, 0 and 10 for commands 1 to 4 and expects {100, 10, 255,
    // 0}. The 0x09 after 0xFF is an extra byte that must be ignored.
    Params params;              // parameters afterwards
  } cases[] = {
      {"one frame", {cat({{0xC0, 0x00}, f, {0xC0}})}, {f}, {}},
      {"two frames share a FEND", {{0xC0, 0x00, 0x41, 0xC0, 0x00, 0x42, 0xC0}}, {{0x41}, {0x42}}, {}},
      {"a frame split over two writes", {{0xC0, 0x00, 0x41, 0x42}, {0x43, 0xC0}}, {{0x41, 0x42, 0x43}}, {}},
      {"escapes", {{0xC0, 0x00, 0xDB, 0xDC, 0xDB, 0xDD, 0xC0}}, {{0xC0, 0xDB}}, {}},
      {"a bad escape drops its frame only", {cat({{0xC0, 0x00, 0xDB, 0x41, 0x42, 0xC0, 0xC0, 0x00}, f, {0xC0}})}, {f}, {}},
      {"bytes before the first FEND", {cat({{0x41, 0x42, 0xC0, 0x00}, f, {0xC0}})}, {f}, {}},
      {"empty frames", {{0xC0, 0xC0, 0xC0, 0x00, 0xC0}}, {}, {}},
      {"other ports are sent like port 0", {{0xC0, 0x10, 0x41, 0xC0, 0xF0, 0x42, 0xC0}}, {{0x41}, {0x42}}, {}},
      {"full duplex and return change nothing", {{0xC0, 0x05, 0x01, 0xC0, 0xFF, 0xC0}}, {}, {}},
      {"parameters", {{0xC0, 0x01, 0x64, 0xC0, 0x02, 0xFF, 0x09, 0xC0, 0x03, 0x00, 0xC0, 0x04, 0x0A, 0xC0}}, {}, {100, 10, 255, 0}},
      {"an empty parameter frame changes nothing", {{0xC0, 0x01, 0xC0, 0x04, 0xC0}}, {}, {}},
      {"a frame of exactly 4096 bytes", {cat({{0xC0, 0x00}, frame_of(4095), {0xC0}})}, {frame_of(4095)}, {}},
      {"a frame over 4096 bytes is dropped, the next one kept",
       {cat({{0xC0, 0x00}, frame_of(4096), {0x42, 0xC0, 0x00}, f, {0xC0}})}, {f}, {}},
  };
  for (const auto& c : cases) {
    // Created per case, so an unfinished frame or a changed parameter cannot leak into the next
    // case.
    Deframer deframer;
    Params params;
    std::vector<Bytes> data;
    for (const auto& w : c.writes)
      for (auto& frame : apply(deframer.push(w), params)) data.push_back(std::move(frame));
    EXPECT_EQ(data, c.data) << c.what;
    EXPECT_EQ(params.tx_delay, c.params.tx_delay) << c.what;
    EXPECT_EQ(params.tx_tail, c.params.tx_tail) << c.what;
    EXPECT_EQ(params.persistence, c.params.persistence) << c.what;
    EXPECT_EQ(params.slot_time, c.params.slot_time) << c.what;
  }
}

TEST(Kiss, DefaultsAreThoseOfAFreshModem) {
  const Params p;
  EXPECT_EQ(p.tx_delay, 50u);
  EXPECT_EQ(p.tx_tail, 3u);
  EXPECT_EQ(p.persistence, 63u);
  EXPECT_EQ(p.slot_time, 10u);
}

TEST(Kiss, OverflowClearsTheFlags) {
  Deframer deframer;
  // The type byte and 4095 payload bytes fill the buffer to 4096; the trailing 0xDB only sets the
  // escape flag and is not stored.
  deframer.push(cat({{0xC0, 0x00}, frame_of(4095), {0xDB}}));
  EXPECT_TRUE(deframer.escape());
  deframer.push(Bytes{0xDC});  // the escaped FEND is the 4097th byte
  EXPECT_EQ(deframer.buffered(), 0u);
  EXPECT_FALSE(deframer.in_frame());
  EXPECT_FALSE(deframer.escape());
  EXPECT_TRUE(deframer.push(Bytes{0x41, 0xC0}).empty()) << "bytes up to the next FEND are ignored";
}

TEST(Kiss, DataFrameRoundTrips) {
  // Bare 0xDC and 0xDD go out unchanged, as they have a meaning only after 0xDB. Three escapes and
  // three framing bytes turn these 7 bytes into 13.
  const Bytes frame = {0x00, 0xC0, 0x41, 0xDB, 0xDC, 0xDD, 0xC0};
  const Bytes wire = data_frame(frame);
  EXPECT_EQ(wire, (Bytes{0xC0, 0x00, 0x00, 0xDB, 0xDC, 0x41, 0xDB, 0xDD, 0xDC, 0xDD, 0xDB, 0xDC, 0xC0}));
  Deframer deframer;
  auto frames = deframer.push(wire);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].command, kData);
  EXPECT_EQ(frames[0].payload, frame);
}

}  // namespace
}  // namespace afsk_modem::kiss
