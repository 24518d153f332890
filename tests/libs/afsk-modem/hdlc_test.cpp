/*
 * Drives the slice decoder with line levels and per-bit confidences, and checks which frames it
 * reports and which failures it counts. Streams are built by the shared HDLC and NRZI helpers,
 * then damaged on the line, where a wrong level disturbs the data bit before and after it. The
 * later tests cover the repair of weak bits; the last one compares the decoder's repair with a
 * plain exhaustive search over random damage.
 */
#include <algorithm>
#include <optional>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "afsk_modem/ax25_sanity.hpp"
#include "afsk_modem/fcs.hpp"
#include "afsk_modem/framing.hpp"
#include "afsk_modem/slice_decoder.hpp"
#include "frames.hpp"

namespace afsk_modem {
namespace {

struct Run {
  std::vector<Candidate> candidates;
  SliceCounters counters;
  bool preamble = false;
};

Run feed(const std::vector<int>& levels, const std::vector<float>& confidence = {}) {
  // Shared by all calls as working memory, while the decoder and its counters are new for each
  // run.
  static RepairScratch scratch;
  Run run;
  SliceDecoder slice;
  BitSink sink{run.candidates, 0, scratch};
  // An empty confidence vector means full confidence throughout; any other must be at least as
  // long as `levels`.
  for (std::size_t i = 0; i < levels.size(); ++i) slice.push(levels[i], confidence.empty() ? 1.0f : confidence[i], sink);
  run.counters = slice.counters();
  // Read after the last bit, so it tells the state at the end of the stream and not whether a
  // preamble ever occurred.
  run.preamble = slice.hdlc().preamble_seen();
  return run;
}

const auto kFrame = test::ui_frame("N0CALL-9>APDW16,WIDE1-1:!4237.14N/07120.83W#bit repair test frame");

TEST(Hdlc, GoodFrameIsACandidate) {
  auto run = feed(test::nrzi(test::hdlc_bits(test::with_fcs(kFrame))));
  ASSERT_EQ(run.candidates.size(), 1u);
  EXPECT_EQ(run.candidates[0].bytes, kFrame);
  EXPECT_FALSE(run.candidates[0].repaired);
  EXPECT_EQ(run.candidates[0].fx25, nullptr);
  EXPECT_EQ(run.counters.error_candidates, 0u);
}

TEST(Hdlc, ShortestFrames) {
  // With the FCS this makes 17 bytes, the shortest length accepted. The cut falls inside the third
  // address field, so a frame with a good FCS passes even though its address never ends.
  const std::vector<std::uint8_t> fifteen(kFrame.begin(), kFrame.begin() + 15);
  const std::vector<std::uint8_t> fourteen(kFrame.begin(), kFrame.begin() + 14);
  auto run = feed(test::nrzi(test::hdlc_bits(test::with_fcs(fifteen))));
  ASSERT_EQ(run.candidates.size(), 1u);
  EXPECT_EQ(run.candidates[0].bytes, fifteen);
  auto broken = test::with_fcs(fourteen);
  // The wrong FCS would count as an error if a frame this short were judged at all.
  broken[3] ^= 0x20;
  run = feed(test::nrzi(test::hdlc_bits(broken)));
  EXPECT_TRUE(run.candidates.empty());
  EXPECT_EQ(run.counters.error_candidates, 0u) << "16 bytes are not judged";
}

TEST(Hdlc, PreambleNeedsFourFlags) {
  auto bits_with = [](int flags) {
    std::vector<std::uint8_t> bits;
    for (int i = 0; i < flags; ++i) test::put_byte(bits, kHdlcFlag);
    return test::nrzi(bits);
  };
  EXPECT_FALSE(feed(bits_with(3)).preamble);
  auto four = feed(bits_with(4));
  EXPECT_TRUE(four.preamble);
  EXPECT_EQ(four.counters.activity, 1u);
  std::vector<std::uint8_t> aborted;
  for (int i = 0; i < 6; ++i) test::put_byte(aborted, kHdlcFlag);
  // Added as raw bits without stuffing, so the run reaches seven ones.
  aborted.insert(aborted.end(), 7, 1);
  EXPECT_FALSE(feed(test::nrzi(aborted)).preamble) << "seven ones abort";
}

// A frame sent with some of its line bits inverted and marked weak.
struct Damaged {
  std::vector<int> levels;
  std::vector<float> confidence;
};

// Positions in `content_bits` count from the first bit after the opening flags and include stuffed
// bits. Each must lie within the stream.
Damaged damage(const std::vector<std::uint8_t>& frame, const std::vector<std::size_t>& content_bits, int flags_before = 8) {
  auto bits = test::hdlc_bits(test::with_fcs(frame), flags_before, 2);
  Damaged d{test::nrzi(bits), std::vector<float>(bits.size(), 0.9f)};
  const std::size_t start = 8 * flags_before;
  for (std::size_t b : content_bits) {
    // Levels are inverted after NRZI coding, so one flip changes two data bits, its own and the
    // next. Flipping 60 and 61 together changes data bits 60 and 62, as bit 61 still compares two
    // inverted levels.
    d.levels[start + b] ^= 1;
    d.confidence[start + b] = 0.05f;
  }
  return d;
}

// The flipped bits are the weakest, so they come first in the search. Four flips exceed its limit
// of three, and the frame then counts as one error.
TEST(Hdlc, RepairsUpToThreeWeakBits) {
  struct Case {
    std::vector<std::size_t> flipped;
    bool repaired;
  } cases[] = {
      {{100}, true}, {{17, 301}, true}, {{60, 61}, true}, {{33, 200, 250}, true}, {{33, 200, 250, 260}, false},
  };
  for (const auto& c : cases) {
    auto d = damage(kFrame, c.flipped);
    auto run = feed(d.levels, d.confidence);
    if (c.repaired) {
      ASSERT_EQ(run.candidates.size(), 1u) << c.flipped.size() << " bits";
      EXPECT_TRUE(run.candidates[0].repaired);
      EXPECT_EQ(run.candidates[0].bytes, kFrame);
      EXPECT_EQ(run.counters.error_candidates, 0u);
    } else {
      EXPECT_TRUE(run.candidates.empty());
      EXPECT_EQ(run.counters.error_candidates, 1u);
    }
  }
}

TEST(Hdlc, RepairedFrameMustLookLikeAx25) {
  auto odd = kFrame;
  odd[2] = 'x' << 1;  // lower case: fine with a good FCS, not for a repair
  EXPECT_EQ(feed(test::nrzi(test::hdlc_bits(test::with_fcs(odd)))).candidates.size(), 1u);
  auto d = damage(odd, {120});
  EXPECT_TRUE(feed(d.levels, d.confidence).candidates.empty());
}

// Five flips are beyond repair in both runs, so only the number of opening flags, one or four,
// decides whether the failure is counted.
TEST(Hdlc, FailureCountsOnlyAfterAPreamble) {
  auto d = damage(kFrame, {10, 20, 30, 40, 50}, 1);
  auto run = feed(d.levels, d.confidence);
  EXPECT_TRUE(run.candidates.empty());
  EXPECT_EQ(run.counters.error_candidates, 0u);
  d = damage(kFrame, {10, 20, 30, 40, 50}, 4);
  EXPECT_EQ(feed(d.levels, d.confidence).counters.error_candidates, 1u);
}

// The search as stated: the weakest content bits, then singles, pairs and triples in order,
// each variant decoded in full. The decoder's shortcut must find exactly the same.
std::optional<std::vector<std::uint8_t>> plain_search(const std::vector<int>& frame_levels, int start_level,
                                                      const std::vector<float>& confidence) {
  const std::size_t length = frame_levels.size();  // closing flag included
  auto decode = [&](std::vector<int> levels) -> std::optional<std::vector<std::uint8_t>> {
    int previous = start_level;
    unsigned ones = 0, byte = 0, nbits = 0;
    std::vector<std::uint8_t> out;
    // Stops before the last 8 levels, which are the closing flag.
    for (std::size_t i = 0; i + 8 < length; ++i) {
      const unsigned data = levels[i] == previous;
      previous = levels[i];
      // A 0 after five ones was stuffed by the sender and is dropped. A flip can create or remove
      // such a bit, which shifts all later bits, so every variant is decoded from the start.
      if (!data && ones == 5) {
        ones = 0;
        continue;
      }
      ones = data ? ones + 1 : 0;
      // Six ones in a row cannot occur inside a stuffed frame, so the variant is rejected.
      if (ones == 6) return std::nullopt;
      // Bits arrive lowest first: each enters at bit 7 and moves down. After eight of them nothing
      // of the previous byte is left, so `byte` needs no reset.
      byte = (byte >> 1) | (data << 7);
      if (++nbits == 8) {
        if (out.size() == kMaxFrameBytes) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(byte));
        nbits = 0;
      }
    }
    // Leftover bits mean the flips changed the number of stuffed bits and the content is no longer
    // whole bytes.
    if (nbits != 0 || out.size() < kMinFrameBytes || !fcs::check(out)) return std::nullopt;
    out.resize(out.size() - 2);
    if (!ax25_sanity::looks_valid(out)) return std::nullopt;
    return out;
  };
  // Leaves out the closing flag and the last content level, since flipping that level would also
  // change the flag's first bit. `length` must be at least 9, or the unsigned subtraction wraps.
  std::vector<std::size_t> order(length - 9);
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Stable, so equal confidences keep their order in the frame. The order decides which variant is
  // tried first and therefore which frame is returned when several would pass.
  std::stable_sort(order.begin(), order.end(), [&](auto a, auto b) { return confidence[a] < confidence[b]; });
  const std::size_t k = std::min<std::size_t>(order.size(), 32);
  // Picks are ranks in the weakest-first order, not bit positions. At most 32 singles, 66 pairs
  // from the 12 weakest and 20 triples from the 6 weakest are tried.
  auto attempt = [&](std::initializer_list<std::size_t> picks) {
    auto levels = frame_levels;
    for (auto p : picks) levels[order[p]] ^= 1;
    return decode(levels);
  };
  for (std::size_t a = 0; a < k; ++a)
    if (auto r = attempt({a})) return r;
  for (std::size_t a = 0; a < std::min<std::size_t>(k, 12); ++a)
    for (std::size_t b = a + 1; b < std::min<std::size_t>(k, 12); ++b)
      if (auto r = attempt({a, b})) return r;
  for (std::size_t a = 0; a < std::min<std::size_t>(k, 6); ++a)
    for (std::size_t b = a + 1; b < std::min<std::size_t>(k, 6); ++b)
      for (std::size_t c = b + 1; c < std::min<std::size_t>(k, 6); ++c)
        if (auto r = attempt({a, b, c})) return r;
  return std::nullopt;
}

TEST(Hdlc, RepairSearchFindsWhatTryingEveryVariantFinds) {
  // The fixed seed makes every run see the same trials; adding or moving a draw changes all that
  // follow.
  std::mt19937 rng(11);
  int repaired = 0;
  for (int trial = 0; trial < 300; ++trial) {
    // Info of ones and tildes makes plenty of stuffed bits for the flips to disturb.
    std::string info;
    const int len = 20 + static_cast<int>(rng() % 60);
    for (int i = 0; i < len; ++i) info += "~?oA\x7f"[rng() % 5];
    const auto frame = test::ui_frame("N0CALL>APRS:" + info);
    auto bits = test::hdlc_bits(test::with_fcs(frame), 8, 2);
    auto levels = test::nrzi(bits);
    std::vector<float> confidence(bits.size());
    for (auto& c : confidence) c = 0.2f + 0.8f * static_cast<float>(rng() % 1000) / 1000.0f;
    const std::size_t start = 64, end = bits.size() - 16;  // the frame's content
    const int flips = 1 + static_cast<int>(rng() % 4);
    for (int f = 0; f < flips; ++f) {
      const std::size_t at = start + rng() % (end - start);
      levels[at] ^= 1;
      // Flipped bits get 0.05 to 0.14 and the others at least 0.2, so real errors rank first. Two
      // flips may hit the same bit and cancel out.
      confidence[at] = 0.05f + 0.01f * static_cast<float>(rng() % 10);
    }
    // In about a quarter of the trials a bit that may well be correct becomes the weakest, so the
    // search also has to pass over a wrong suspect.
    if (rng() % 4 == 0) confidence[start + rng() % (end - start)] = 0.0f;

    // Damage that makes a flag or an abort inside the frame changes what is recorded; skip it.
    int ones = 0;
    bool split = false;
    for (std::size_t i = start; i < end && !split; ++i) {
      // Equal neighbouring levels are a data 1. Starting at zero is right because the opening flag
      // ends with a 0.
      ones = levels[i] == levels[i - 1] ? ones + 1 : 0;
      split = ones >= 6;
    }
    if (split) continue;

    auto run = feed(levels, confidence);
    // Leaves out trials in which the frame arrived without needing a repair or more than one
    // candidate was found, as the plain search has nothing to compare with there.
    if (run.candidates.size() > 1 || (run.candidates.size() == 1 && !run.candidates[0].repaired)) continue;
    // Takes the content and one closing flag, the layout plain_search expects. The level just
    // before it is the reference for the first data bit.
    std::vector<int> frame_levels(levels.begin() + start, levels.begin() + end + 8);
    std::vector<float> frame_confidence(confidence.begin() + start, confidence.begin() + end + 8);
    auto expected = plain_search(frame_levels, levels[start - 1], frame_confidence);
    if (run.candidates.empty()) {
      EXPECT_FALSE(expected) << "trial " << trial << ": the search missed a repair";
    } else {
      ASSERT_TRUE(expected) << "trial " << trial;
      EXPECT_EQ(run.candidates[0].bytes, *expected) << "trial " << trial;
      ++repaired;
    }
  }
  // Skipped trials and trials without a repair prove little, so this makes sure that enough real
  // repairs were compared.
  EXPECT_GT(repaired, 100);
}

}  // namespace
}  // namespace afsk_modem
