// Pictures from an independent transmitter (peer_encoder.py) through the receiver: its timing
// and layouts come from the published mode definitions, not from our encoder.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "peer_audio.hpp"

namespace sstv_modem::testing {
namespace {

// The demodulator smooths every column a little; an edge column read from its neighbouring
// segment (a sync, a porch, the next channel) is tens of levels off.
constexpr double kEdgeMargin = 4;

struct ModeAt {
  const char* mode;
  double rate;
};

Reception receive_peer(const std::string& name, const std::vector<std::uint32_t>& picture, const Path& path) {
  Heard heard;
  SstvDecoder decoder(path.rate, *parse_modes(modes_text()), heard);
  receive(decoder, impaired(peer_sound(name, picture, path.rate), path), 1024);
  EXPECT_EQ(heard.finished.size(), 1u) << name;
  return heard.finished.empty() ? Reception{} : heard.finished.front();
}

TEST(PeerPictures, EdgeColumnsAreAsGoodAsTheInterior) {
  const ModeAt cases[] = {{"Robot 36", 48000}, {"PD90", 48000}, {"Martin M1", 48000}, {"Scottie S1", 48000}, {"Robot 36", 44100}};
  for (const ModeAt& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.mode << " at " << c.rate << " Hz");
    const SstvMode m = mode(c.mode);
    const auto picture = test_picture(m.width, m.height);
    const Reception r = receive_peer(c.mode, picture, {.rate = c.rate});
    ASSERT_EQ(r.lines_done, static_cast<std::size_t>(m.height));
    const auto w = static_cast<std::size_t>(m.width);
    const auto columns = column_errors(r.pixels, picture, m.width, r.lines_done);
    double interior = 0;
    for (std::size_t x = 2; x + 2 < w; ++x) interior += columns[x];
    interior /= static_cast<double>(w - 4);
    EXPECT_LT(interior, 4);
    for (std::size_t x : {std::size_t{0}, std::size_t{1}, w - 2, w - 1}) EXPECT_LT(columns[x], interior + kEdgeMargin) << "column " << x;
  }
}

TEST(PeerPictures, CleanSoundKeepsSinglePixelDetail) {
  // The texture alone is off by 12 on average; smoothing over neighbours leaves most of that.
  const ModeAt cases[] = {{"Martin M1", 48000}, {"PD90", 44100}};
  for (const ModeAt& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.mode << " at " << c.rate << " Hz");
    const SstvMode m = mode(c.mode);
    const auto picture = detailed_picture(m.width, m.height);
    const Reception r = receive_peer(c.mode, picture, {.rate = c.rate});
    ASSERT_EQ(r.lines_done, static_cast<std::size_t>(m.height));
    EXPECT_LT(mean_error(r.pixels, picture, m.width, r.lines_done), 4);
  }
}

TEST(PeerPictures, NoisyRobot36KeepsItsChromaOrder) {
  // Noise that makes a single scan's separator read as the other one here and there.
  struct Case {
    double snr_db;
    std::uint32_t seed;
  };
  const Case cases[] = {{5, 2}, {3, 4}};
  const SstvMode m = mode("Robot 36");
  const auto picture = test_picture(m.width, m.height);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.snr_db << " dB, seed " << c.seed);
    const Reception r = receive_peer("Robot 36", picture, {.rate = 48000, .snr_db = c.snr_db, .seed = c.seed});
    ASSERT_EQ(r.lines_done, static_cast<std::size_t>(m.height));
    // Even lines carry R-Y (V), odd lines B-Y (U), each line one of them only.
    for (std::size_t line = 0; line < r.lines_done; ++line) {
      const bool u = r.rows[static_cast<std::size_t>(PixelChannel::U)][line].has_value();
      const bool v = r.rows[static_cast<std::size_t>(PixelChannel::V)][line].has_value();
      EXPECT_EQ(v, line % 2 == 0) << "line " << line;
      EXPECT_EQ(u, line % 2 == 1) << "line " << line;
    }
    // Chroma read from as short a stretch as one pixel gives about 50 at 5 dB.
    EXPECT_LT(mean_error(r.pixels, picture, m.width, r.lines_done), 35);
  }
}

}  // namespace
}  // namespace sstv_modem::testing
