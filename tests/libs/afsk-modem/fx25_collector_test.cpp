#include <vector>

#include <gtest/gtest.h>

#include "afsk_modem/fx25.hpp"
#include "afsk_modem/slice_decoder.hpp"
#include "frames.hpp"

namespace afsk_modem {
namespace {

struct Run {
  std::vector<Candidate> candidates;
  SliceCounters counters;
};

Run feed(const std::vector<std::uint8_t>& data_bits, const std::vector<float>& confidence = {}) {
  static RepairScratch scratch;
  Run run;
  SliceDecoder slice;
  BitSink sink{run.candidates, 3, scratch};
  const auto levels = test::nrzi(data_bits);
  for (std::size_t i = 0; i < levels.size(); ++i) slice.push(levels[i], confidence.empty() ? 1.0f : confidence[i], sink);
  run.counters = slice.counters();
  return run;
}

TEST(Fx25Collector, CleanBlockGivesTheFrameAfterItsPlainCopy) {
  const auto frame = test::ui_frame("N0CALL-1>APRS,WIDE1-1:!4903.50N/07201.75W-FX.25 test");
  for (const fx25::Code* c : {&fx25::kCodes[2], &fx25::kCodes[4], &fx25::kCodes[10]}) {
    const fx25::Code& code = *c;
    auto run = feed(test::fx25_bits(code, test::with_fcs(frame)));
    ASSERT_EQ(run.candidates.size(), 2u) << code.text();
    EXPECT_EQ(run.candidates[0].fx25, nullptr);
    EXPECT_EQ(run.candidates[0].bytes, frame);
    EXPECT_EQ(run.candidates[1].fx25, &code);
    EXPECT_EQ(run.candidates[1].bytes, frame);
    EXPECT_EQ(run.candidates[1].corrected, 0u);
    EXPECT_EQ(run.candidates[1].demodulator, 3u);
    EXPECT_EQ(run.counters.fx25_span_end, run.counters.bit_counter - 8);
  }
}

// Bytes of the block damaged: up to (n-k)/2 plainly; more only when erasing the weakest bytes
// covers them, and then the frame must look like AX.25.
TEST(Fx25Collector, DamagedBlocks) {
  const auto frame = test::ui_frame("N0CALL-1>APRS:!4903.50N/07201.75W-erasure test");
  const fx25::Code& code = fx25::kCodes[6];  // RS(96,64)
  const std::size_t block_start = 8 * 8 + 64;

  struct Case {
    const char* what;
    int damaged_bytes;
    bool weak;  // the damaged bytes' bits come with low confidence
    bool decoded;
    bool sane = true;
  } cases[] = {
      {"16 bytes, confident", 16, false, true},
      {"17 bytes, confident", 17, false, false},
      {"30 bytes, weak", 30, true, true},
      {"30 bytes, weak, not AX.25 after erasure", 30, true, false, false},
  };
  for (const auto& c : cases) {
    auto sent = frame;
    if (!c.sane) sent[0] = 'n' << 1;
    auto bits = test::fx25_bits(code, test::with_fcs(sent));
    std::vector<float> confidence(bits.size(), 0.9f);
    // Damage bytes across the block, the HDLC frame's included, so the plain copy fails too.
    // A weak byte's last bit stays confident: a data bit's confidence also lowers the next
    // byte's.
    for (int i = 0; i < c.damaged_bytes; ++i) {
      const std::size_t byte = 4 + (i * 3) % 90;
      for (int b = 0; b < 8; b += 3) bits[block_start + 8 * byte + b] ^= 1;
      if (c.weak)
        for (int b = 0; b < 7; ++b) confidence[block_start + 8 * byte + b] = 0.1f;
    }
    auto run = feed(bits, confidence);
    const Candidate* fx = nullptr;
    for (const auto& cand : run.candidates)
      if (cand.fx25) fx = &cand;
    EXPECT_EQ(fx != nullptr, c.decoded) << c.what;
    if (fx) {
      EXPECT_EQ(fx->bytes, sent) << c.what;
      EXPECT_EQ(fx->corrected, static_cast<unsigned>(c.damaged_bytes)) << c.what;
    }
  }
}

TEST(Fx25Collector, TagWithSixWrongBitsStillStartsTheBlock) {
  const auto frame = test::ui_frame("N0CALL>APRS:tag test");
  const fx25::Code& code = fx25::kCodes[3];
  auto bits = test::fx25_bits(code, test::with_fcs(frame));
  for (int i = 0; i < 6; ++i) bits[64 + i * 10] ^= 1;
  auto run = feed(bits);
  ASSERT_FALSE(run.candidates.empty());
  EXPECT_EQ(run.candidates.back().fx25, &code);
  for (int i = 6; i < 7; ++i) bits[64 + i * 10] ^= 1;
  run = feed(bits);
  for (const auto& c : run.candidates) EXPECT_EQ(c.fx25, nullptr);
}

}  // namespace
}  // namespace afsk_modem
