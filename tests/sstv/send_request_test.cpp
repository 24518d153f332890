// Preparing a picture for sending: the length estimate against the sound actually built, the
// identification's rules, and the request's refusals before any decoding.

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scratch_dir.hpp"
#include "sstv/send_request.hpp"
#include "sstv_modem/encoder.hpp"

namespace sstv {
namespace {

std::string modes_text() {
  std::ifstream in(PELLUCOR_SOURCE_DIR "/web/modes.json");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The picture is one flat colour, exactly width times height pixels of the mode. The name has to
// be one that modes.json holds.
Request request_in(const std::string& mode, std::string cw_id, double wpm = 20, bool hold = false) {
  Request r;
  r.mode = *sstv_modem::mode_named(modes_text(), mode);
  r.pixels.assign(static_cast<std::size_t>(r.mode.width * r.mode.height), 0xFF336699u);
  r.cw_id = std::move(cw_id);
  r.cw_wpm = wpm;
  r.cw_hold = hold;
  return r;
}

// Reads the source to its end, which leaves it spent. The end is a read without a value; a read of
// zero samples would not stop the loop.
std::size_t length_of(sstv_modem::AudioSource& source) {
  std::vector<float> block(4096);
  std::size_t total = 0;
  while (auto n = source.read(block)) total += *n;
  return total;
}

TEST(SendRequest, SecondsOfA256LineModeOf400MsScans) {
  sstv_modem::SstvMode mode;
  mode.height = 256;
  mode.lines_per_scan = 1;
  mode.scan_ms = 400;
  mode.lead_in_ms = 0;
  // 256 lines of 0.4 s make 102.4 s; the other 1.71 s are the fixed parts around them.
  EXPECT_NEAR(seconds(mode, "", 20, 800), 104.11, 1e-9);
  // Text that is only white space, or a speed the sender refuses, adds nothing.
  EXPECT_NEAR(seconds(mode, "  ", 20, 800), 104.11, 1e-9);
  EXPECT_NEAR(seconds(mode, "DE N0CALL", 70, 800), 104.11, 1e-9);
  EXPECT_GT(seconds(mode, "DE N0CALL", 20, 800), 104.11 + 0.1);
}

TEST(SendRequest, TheEstimateIsTheLengthOfTheSoundBuilt) {
  struct Case {
    const char* mode;
    const char* cw_id;
    bool hold;
    double rate;
  };
  // seconds is not told of cw_hold, so the PD50 row also checks that holding does not change the
  // length. The spaces around its text check that the estimate and the sound treat them alike.
  const Case cases[] = {
      {"Martin M2", "DE N0CALL", false, 48000},
      {"Robot 36", "", false, 44100},
      {"PD50", " CQ SSTV ", true, 12000},
      {"Scottie S2", "DE N0CALL", false, 8000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " at " + std::to_string(c.rate));
    Request r = request_in(c.mode, c.cw_id, 20, c.hold);
    auto encoder = sstv_modem::SstvEncoder::create(r.mode, r.pixels, c.rate);
    ASSERT_TRUE(encoder);
    auto id = id_sound(r, c.rate);
    // This holds because no row's text is white space alone, which would give no identification
    // either.
    EXPECT_EQ(id.has_value(), !std::string(c.cw_id).empty());
    auto whole = sound(std::make_unique<sstv_modem::SstvEncoder>(std::move(*encoder)), std::move(id), c.rate);
    const double built = static_cast<double>(length_of(*whole));
    // Each of the up to five parts rounds on its own.
    EXPECT_NEAR(built, seconds(r.mode, r.cw_id, r.cw_wpm, r.cw_pitch_hz) * c.rate, 5);
  }
}

// The request stays valid and simply has no Morse. 60 WPM still gets through; 70 does not.
TEST(SendRequest, IdentificationIsLeftOutSilently) {
  for (const char* text : {"", "  ", "\t\n"}) EXPECT_FALSE(id_sound(request_in("Martin M2", text), 48000)) << text;
  EXPECT_FALSE(id_sound(request_in("Martin M2", "DE N0CALL", 70), 48000));
  EXPECT_TRUE(id_sound(request_in("Martin M2", "DE N0CALL", 60), 48000));
}

// A level out of range is replaced, not clamped: 1.5 becomes 0.1, not 1. Zero counts as outside
// and 1 as inside.
TEST(SendRequest, HoldLevelsOutsideTheRangeBecomeATenth) {
  const std::pair<double, double> cases[] = {{0, 0.1}, {1, 1}, {0.5, 0.5}, {1.5, 0.1}, {-0.2, 0.1}};
  for (auto [given, used] : cases) EXPECT_EQ(sending::hold_level(given), used) << given;
}

// Two refusals: no path at all, and a path with nothing there. The second has to give the full
// path and the system's own error text.
TEST(SendRequest, PictureFilesThatAreNotThere) {
  test_support::ScratchDir dir;
  const auto mode = *sstv_modem::mode_named(modes_text(), "Martin M2");
  auto none = request_for(mode, std::nullopt, {});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "no picture to send");
  auto missing = request_for(mode, dir / "gone.png", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "no picture at " + (dir / "gone.png").string() + ": No such file or directory (os error 2)");
}

}  // namespace
}  // namespace sstv
