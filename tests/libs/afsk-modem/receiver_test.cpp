/*
 * Runs synthetic audio through a whole Receiver and checks the frames, counters, notes and busy
 * state that come out. A test frame gets its FCS, HDLC flags and bit stuffing, then NRZI levels,
 * is joined with idle stretches and modulated, and listen() feeds the samples in blocks. The
 * receiver carries state from block to block and from one listen() call to the next, which the
 * duplicate, skip and error count tests depend on. Damage is applied to the bits before NRZI, so
 * that one flip harms one data bit.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "afsk_modem/receiver.hpp"
#include "frames.hpp"

namespace afsk_modem {
namespace {

constexpr double kRate = 48000;

// Idle time is a level held at 1, not zero samples: without transitions it holds no flags. The
// count is cut to whole bits, so 0.2 s at 1200 baud gives 240.
std::vector<int> silence_bits(double seconds, const ModeParams& mode = kVhf1200) {
  return std::vector<int>(static_cast<std::size_t>(seconds * mode.baud), 1);
}

// The order matters: the FCS has to be inside the part that is bit-stuffed, and NRZI comes last
// because it codes the finished bit stream. flags sets how many flags lead the frame; two close
// it.
std::vector<int> frame_bits(const std::vector<std::uint8_t>& frame, int flags = 24) {
  return test::nrzi(test::hdlc_bits(test::with_fcs(frame), flags, 2));
}

std::vector<int> join(std::initializer_list<std::vector<int>> parts) {
  std::vector<int> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct Heard {
  std::vector<ReceivedFrame> frames;
  std::vector<std::string> notes;
  std::vector<bool> busy;  // after each block
};

Heard listen(Receiver& rx, const std::vector<float>& audio) {
  Heard heard;
  // A block is 25 ms, 1200 samples at 48000 Hz, and the last one may be shorter. Entry i of busy
  // is therefore the state after (i + 1) / 40 seconds.
  const std::size_t block = static_cast<std::size_t>(rx.input_rate() / 40);
  for (std::size_t at = 0; at < audio.size(); at += block) {
    auto r = rx.process(std::span<const float>(audio).subspan(at, std::min(block, audio.size() - at)));
    for (auto& f : r.frames) heard.frames.push_back(std::move(f));
    if (r.fx25_note) heard.notes.push_back(*r.fx25_note);
    heard.busy.push_back(rx.channel_busy());
  }
  return heard;
}

// Always made at kRate, so the receiver that hears it must be built for 48000 Hz.
std::vector<float> vhf(const std::vector<int>& levels, float noise = 0.0f) {
  return test::modulate(levels, kRate, 1200, 1200, 2200, 0.5f, noise);
}

const auto kFrame = test::ui_frame("N0CALL-7>APRS,WIDE2-1:>receiver test");

// Both ends of the range it accepts decode; a step outside is refused before anything is built.
TEST(Receiver, DecodesAcrossTheRatesItAccepts) {
  for (std::uint64_t rate : {Receiver::kMinRate, Receiver::kMaxRate}) {
    ASSERT_TRUE(Receiver::check_rate(rate)) << rate;
    Receiver rx(kVhf1200, Effort::normal, rate);
    const auto audio = test::modulate(join({silence_bits(0.2), frame_bits(kFrame), silence_bits(0.2)}), static_cast<double>(rate),
                                      1200, 1200, 2200, 0.5f, 0.0f);
    const auto heard = listen(rx, audio);
    ASSERT_EQ(heard.frames.size(), 1u) << rate;
    EXPECT_EQ(heard.frames[0].bytes, kFrame) << rate;
  }
  EXPECT_EQ(Receiver::check_rate(Receiver::kMinRate - 1).error(), "sample rate 7999 Hz is outside 8000..192000 Hz");
  EXPECT_EQ(Receiver::check_rate(Receiver::kMaxRate + 1).error(), "sample rate 192001 Hz is outside 8000..192000 Hz");
}

TEST(Receiver, EachFrameOnceAndAgainAfterHalfASecond) {
  Receiver rx(kVhf1200, Effort::maximum, 48000);
  EXPECT_EQ(rx.front_ends(), 6u);
  EXPECT_EQ(rx.decoders(), 138u);
  // 2040 bit times at 1200 baud are 81600 samples, and the half second adds 24000: 105600 in all.
  EXPECT_EQ(rx.recent_horizon(), 48000 * 2040 / 1200 + 24000);
  // The second copy follows the first after only 4 flags and must be dropped; the third comes
  // after a second of idle and counts as new. The frames_decoded counter leaves out the dropped
  // copy as well.
  auto heard = listen(rx, vhf(join({silence_bits(0.2), frame_bits(kFrame), frame_bits(kFrame, 4), silence_bits(1.0),
                                   frame_bits(kFrame), silence_bits(0.3)})));
  ASSERT_EQ(heard.frames.size(), 2u) << "the copy right after the first is a duplicate";
  EXPECT_EQ(heard.frames[0].bytes, kFrame);
  EXPECT_FALSE(heard.frames[0].repaired);
  EXPECT_EQ(heard.frames[0].offset_hz, 0.0);
  EXPECT_EQ(rx.counters().frames_decoded, 2u);
  EXPECT_EQ(rx.counters().fcs_errors, 0u);
  EXPECT_EQ(rx.last_offset_hz(), 0.0);
  EXPECT_GT(rx.signal_level(), 0.01f);
  EXPECT_LE(rx.recent_frames().size(), 32u);
}

// Time that passed without samples counts as air time: after it the channel is quiet and the
// same frame is new, though its two transmissions are adjacent in the samples.
TEST(Receiver, TimeTheInputSkippedSeparatesTwoTransmissions) {
  const auto one = vhf(join({silence_bits(0.05), frame_bits(kFrame, 12), silence_bits(0.02)}));
  struct Case {
    double skipped;  // seconds
    bool busy_after;
    std::size_t frames;
  } cases[] = {{0.0, true, 1}, {2.5, false, 2}};
  for (const auto& c : cases) {
    // One receiver hears both transmissions, since its memory of the first is what makes the
    // second a duplicate.
    Receiver rx(kVhf1200, Effort::normal, 48000);
    auto first = listen(rx, one);
    ASSERT_EQ(first.frames.size(), 1u);
    // 2.5 s is 120000 samples. With 0 the call must change nothing: the channel stays busy and the
    // second copy is dropped, so the total remains 1.
    rx.skip(static_cast<std::uint64_t>(c.skipped * kRate));
    EXPECT_EQ(rx.channel_busy(), c.busy_after) << c.skipped;
    auto second = listen(rx, one);
    EXPECT_EQ(first.frames.size() + second.frames.size(), c.frames) << c.skipped;
  }
}

TEST(Receiver, FailedFrameCountsOneErrorUnlessAGoodOneFollows) {
  auto damaged = test::hdlc_bits(test::with_fcs(kFrame), 24, 2);
  // Skips the 24 flags, then flips frame bits 20, 57, 94, 131, 168 and 205. The flips are spread
  // out so that they do not form one short error.
  for (int i = 0; i < 6; ++i) damaged[24 * 8 + 20 + 37 * i] ^= 1;
  const auto bad = test::nrzi(damaged);

  Receiver alone(kVhf1200, Effort::normal, 48000);
  // The long idle tail leaves time for a good frame that never comes, so the failure is counted.
  // Below, a different frame follows after 8 flags and the count must stay at 0.
  auto heard = listen(alone, vhf(join({silence_bits(0.2), bad, silence_bits(1.5)})));
  EXPECT_TRUE(heard.frames.empty());
  EXPECT_EQ(alone.counters().fcs_errors, 1u);

  Receiver followed(kVhf1200, Effort::normal, 48000);
  const auto other = test::ui_frame("N0CALL-8>APRS:>a good one");
  heard = listen(followed, vhf(join({silence_bits(0.2), bad, frame_bits(other, 8), silence_bits(1.0)})));
  ASSERT_EQ(heard.frames.size(), 1u);
  EXPECT_EQ(followed.counters().fcs_errors, 0u);
}

TEST(Receiver, ChannelBusyForAWhileAfterFlags) {
  Receiver rx(kVhf1200, Effort::normal, 48000);
  auto heard = listen(rx, vhf(join({silence_bits(0.5), frame_bits(kFrame, 60), silence_bits(1.0)})));
  // One entry per 25 ms block. Entry 10 is taken at 0.275 s, within the idle half second; entry 30
  // at 0.775 s, within the 60 flags, which last 0.4 s from 0.5 s on.
  const std::size_t blocks_per_second = 40;
  EXPECT_FALSE(heard.busy[blocks_per_second / 4]);  // silence
  EXPECT_TRUE(heard.busy[blocks_per_second * 3 / 4]);  // preamble flags
  EXPECT_FALSE(heard.busy.back());
}

TEST(Receiver, Fx25FrameWithCorrectionsAndItsNote) {
  // Kept as a reference because the test compares addresses: a received frame points at its entry
  // in kCodes, and a copy would not match.
  const fx25::Code& code = fx25::kCodes[5];  // RS(160,128)
  auto bits = test::fx25_bits(code, test::with_fcs(kFrame));
  // The block begins 128 bits in, after 64 leading bits and the 64-bit correlation tag. Damage
  // there would hit the tag and not the code.
  const std::size_t block_start = 8 * 8 + 64;
  // Three bytes with one wrong bit each are three symbol errors; 32 check bytes can correct up to
  // 16.
  for (int byte : {3, 9, 20}) bits[block_start + 8 * byte + 2] ^= 1;  // inside the HDLC frame
  std::vector<std::uint8_t> preamble;
  for (int i = 0; i < 16; ++i) test::put_byte(preamble, kHdlcFlag);
  preamble.insert(preamble.end(), bits.begin(), bits.end());
  Receiver rx(kVhf1200, Effort::normal, 48000);
  auto heard = listen(rx, vhf(join({silence_bits(0.2), test::nrzi(preamble), silence_bits(0.5)})));
  ASSERT_EQ(heard.frames.size(), 1u);
  EXPECT_EQ(heard.frames[0].fx25, &code);
  EXPECT_EQ(heard.frames[0].corrected, 3u);
  EXPECT_EQ(heard.frames[0].bytes, kFrame);
  EXPECT_EQ(rx.counters().frames_fx25, 1u);
  EXPECT_EQ(rx.counters().frames_fx25_corrected, 1u);
  EXPECT_EQ(heard.notes, std::vector<std::string>{"FX.25 RS(160,128) corrected 3 bytes"});
}

TEST(Receiver, Hf300OffsetEstimate) {
  Receiver rx(kHf300, Effort::normal, 48000);
  auto levels = join({silence_bits(0.3, kHf300), frame_bits(kFrame, 20), silence_bits(0.3, kHf300)});
  // Both tones move up by 30 Hz, so their 200 Hz spacing is unchanged. An estimate from 18 to 42
  // Hz passes.
  auto heard = listen(rx, test::modulate(levels, kRate, 300, 1600 + 30, 1800 + 30, 0.5f));
  ASSERT_EQ(heard.frames.size(), 1u);
  EXPECT_NEAR(heard.frames[0].offset_hz, 30.0, 12.0);
  EXPECT_EQ(rx.last_offset_hz(), heard.frames[0].offset_hz);
}

}  // namespace
}  // namespace afsk_modem
