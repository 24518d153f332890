#include "modem/recording.hpp"


#include <gtest/gtest.h>

#include "scratch_dir.hpp"

namespace modem {
namespace {

namespace fs = std::filesystem;

class RecordingTest : public ::testing::Test {
 protected:

  std::optional<Recording> start(std::uint32_t rate, std::uint64_t samples, const fs::path& path) {
    auto writer = wav::WavWriter::create(path, rate);
    EXPECT_TRUE(writer) << (writer ? "" : writer.error());
    return Recording{std::move(*writer), samples};
  }

  static std::vector<std::uint8_t> bytes(const fs::path& p) {
    const std::string all = test_support::read_file(p);
    return std::vector<std::uint8_t>(all.begin(), all.end());
  }

  test_support::ScratchDir dir_;
};

TEST_F(RecordingTest, WritesTheSamplesDueAndFinishes) {
  const fs::path path = dir_ / "modem-capture.wav";
  auto slot = start(8000, 10, path);
  const std::vector<float> block = {0.5f, -1.0f, 2.0f, -3.0f, 0.0f, 0.25f};
  EXPECT_EQ(capture(slot, block), std::nullopt);
  ASSERT_TRUE(slot);
  EXPECT_EQ(slot->remaining, 4u);
  // The block that ends the capture part-way: only the samples still due are written.
  EXPECT_EQ(capture(slot, block), "recording written: " + path.string() + " (0 s)");
  EXPECT_FALSE(slot);
  EXPECT_EQ(capture(slot, block), std::nullopt) << "no capture, nothing happens";

  const auto file = bytes(path);
  ASSERT_EQ(file.size(), 44u + 20u);
  const auto header = wav::header(8000, 10);
  EXPECT_TRUE(std::equal(header.begin(), header.end(), file.begin()));
  auto sample = [&](std::size_t i) { return static_cast<std::int16_t>(file[44 + 2 * i] | (file[45 + 2 * i] << 8)); };
  const std::vector<std::int16_t> expected = {16383, -32767, 32767, -32767, 0, 8191, 16383, -32767, 32767, -32767};
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(sample(i), expected[i]) << i;
}

TEST_F(RecordingTest, SecondsAreRoundedAndFailuresNoted) {
  EXPECT_EQ(recording_note(std::pair{fs::path("/x/modem-capture.wav"), 2.6}), "recording written: /x/modem-capture.wav (3 s)");
  EXPECT_EQ(recording_note(std::unexpected(std::string("disk gone"))), "the recording could not be written: disk gone");
  std::vector<std::string> notes;
  note_recording([&](std::string t) { notes.push_back(std::move(t)); }, std::pair{fs::path("/x/a.wav"), 1.0});
  EXPECT_EQ(notes, std::vector<std::string>{"recording written: /x/a.wav (1 s)"});

  // A device that takes no data: the capture ends at the write that fails, with its note.
  auto slot = start(48000, 48000 * 5, "/dev/full");
  const std::vector<float> block(48000, 0.1f);
  std::optional<std::string> note;
  for (int i = 0; i < 5 && !note; ++i) note = capture(slot, block);
  EXPECT_EQ(note, "the recording could not be written: No space left on device (os error 28)");
  EXPECT_FALSE(slot);
}

}  // namespace
}  // namespace modem
