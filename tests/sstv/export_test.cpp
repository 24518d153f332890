// Exporting a picture's sound: the file's name, format and length, its level, what the folder
// keeps, and the identification at its end.

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "round_trip.hpp"
#include "scratch_dir.hpp"
#include "sstv/export.hpp"
#include "sstv/folders.hpp"
#include "sstv/png_file.hpp"
#include "sstv/send_request.hpp"
#include "wav/wav.hpp"

namespace sstv {
namespace {

using nlohmann::json;

// Exports a test picture's sound to a scratch folder, then reads the WAV file back to check it.
// Rig writes the 320x256 PNG into the send folder first, because the options name it by address
// and export_sound has to find it on disk. The options go through read_send_options as JSON, and
// the tests compare the parsed samples with the mode's own timing.
struct Rig {
  Rig() {
    const auto picture = sstv_modem::testing::test_picture(320, 256);
    EXPECT_TRUE(write_png(Folders::folder(dir.path(), Folder::Send) / "p.png", picture, 320, 256, false));
  }
  SendOptions options(json more = json::object()) {
    json o = {{"picture", "sstv://localhost/send/p.png"}, {"modesJson", sstv_modem::testing::modes_text()},
              {"mode", "Martin M2"}};
    // Keys in `more` replace the defaults of the same name, which is how one test swaps in a
    // picture that does not exist.
    o.update(more);
    return read_send_options(o).value_or(SendOptions{});
  }
  test_support::ScratchDir dir;
};

wav::Parsed read(const std::string& path) {
  auto bytes = test_support::read_file(path);
  auto parsed = wav::parse(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  // The streamed message is evaluated just when the check fails, so error() is not called on a
  // result that holds a value.
  EXPECT_TRUE(parsed) << parsed.error();
  return parsed.value_or(wav::Parsed{});
}

TEST(Export, TheWholeSoundAt12000HzAsLongAsItsEstimateAndNeverClipped) {
  Rig rig;
  const auto o = rig.options({{"cwId", "DE N0CALL"}});
  auto exported = export_sound(rig.dir.path(), o, "Field Day 2024");
  ASSERT_TRUE(exported) << exported.error();
  EXPECT_EQ(exported->uri, "sstv://localhost/export/Field Day 2024.wav");
  EXPECT_EQ(exported->path, (Folders::folder(rig.dir.path(), Folder::Export) / "Field Day 2024.wav").string());

  const auto sound = read(exported->path);
  EXPECT_EQ(sound.rate, 12000u);
  const auto mode = *sstv_modem::mode_named(o.modes_json, o.mode);
  // The estimate is in seconds, so it is multiplied by the rate; five samples of slack is about
  // 0.4 ms.
  EXPECT_NEAR(static_cast<double>(sound.samples.size()), seconds(mode, o.cw_id, o.cw_wpm, o.cw_pitch_hz) * 12000, 5);
  float peak = 0;
  for (float s : sound.samples) peak = std::max(peak, std::abs(s));
  // 22936 of 32768 is just under 0.7 of full scale, and the floor of 22000 is about 0.67, so the
  // peak has to land in a narrow band.
  EXPECT_LE(std::lround(peak * 32768), 22936);
  EXPECT_GT(std::lround(peak * 32768), 22000) << "the tones are at their full level";

  // After the picture: 0.1 s of silence, the Morse, then 0.3 s of silence at least.
  const auto& x = sound.samples;
  // The sum in milliseconds becomes seconds, the half second before it is added, and the rate
  // turns the total into a sample index.
  const auto picture_end = static_cast<std::size_t>(
      (0.5 + (static_cast<double>(mode.scans()) * mode.scan_ms + mode.lead_in_ms + 910) / 1000) * 12000);
  // A tenth of a second is 1200 samples; five are left out at each end because picture_end is
  // rounded down.
  for (std::size_t i = picture_end + 5; i < picture_end + 1195; ++i) ASSERT_EQ(x[i], 0.0f) << i - picture_end;
  const auto first_tone = std::find_if(x.begin() + static_cast<std::ptrdiff_t>(picture_end + 1195), x.end(),
                                       [](float v) { return v != 0.0f; }) - x.begin();
  EXPECT_LT(static_cast<std::size_t>(first_tone), picture_end + 1210) << "the Morse starts after a tenth of a second";
  // Counts the samples up to and including the last non-zero one, so the size minus this is the
  // closing silence; 3600 samples are 0.3 s.
  const auto last_tone = x.rend() - std::find_if(x.rbegin(), x.rend(), [](float v) { return v != 0.0f; });
  EXPECT_GE(x.size() - static_cast<std::size_t>(last_tone), 3600u);
}

TEST(Export, NamesAndWhatTheFolderKeeps) {
  Rig rig;
  // A name made of nothing but question marks leaves nothing usable, so the file falls back to
  // SSTV.wav.
  auto first = export_sound(rig.dir.path(), rig.options(), "???");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->uri, "sstv://localhost/export/SSTV.wav");
  auto second = export_sound(rig.dir.path(), rig.options(), "second");
  ASSERT_TRUE(second);
  EXPECT_FALSE(std::filesystem::exists(first->path)) << "only the latest export is kept";
  EXPECT_TRUE(std::filesystem::exists(second->path));

  // A picture that resolves to nothing: refused before the folder is touched.
  auto refused = export_sound(rig.dir.path(), rig.options({{"picture", "sstv://localhost/send/gone/x.png"}}), "third");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Could not send the picture: no picture to send");
  EXPECT_TRUE(std::filesystem::exists(second->path));
}

}  // namespace
}  // namespace sstv
