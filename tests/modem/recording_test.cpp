#include "modem/recording.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "scratch_dir.hpp"

namespace modem {
namespace {

namespace fs = std::filesystem;

// A WAV writer as a capture file, on any path.
struct WavOnly final : CaptureFile {
  explicit WavOnly(wav::WavWriter w) : writer(std::move(w)) {}
  std::expected<void, std::string> write(std::span<const float> samples) override { return writer.write(samples); }
  RecordingResult finish() override { return writer.finish(); }
  wav::WavWriter writer;
};

class RecordingTest : public ::testing::Test {
 protected:

  std::optional<Recording> start(std::uint32_t rate, std::uint64_t samples, const fs::path& path) {
    auto file = create_capture_file(path, rate);
    EXPECT_TRUE(file) << (file ? "" : file.error());
    return Recording{std::move(*file), samples};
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
  auto step = capture(slot, block);
  EXPECT_FALSE(step.note);
  EXPECT_FALSE(step.done);
  ASSERT_TRUE(slot);
  EXPECT_EQ(slot->remaining, 4u);
  // The block that ends the capture part-way: only the samples still due are written, and the
  // capture leaves the slot to be finished.
  step = capture(slot, block);
  EXPECT_FALSE(slot);
  EXPECT_FALSE(step.note);
  ASSERT_TRUE(step.done);
  EXPECT_EQ(recording_note(finish(std::move(*step.done))), "recording written: " + path.string() + " (0 s)");
  step = capture(slot, block);
  EXPECT_FALSE(step.note || step.done) << "no capture, nothing happens";
  EXPECT_FALSE(fs::exists(dir_ / "modem-capture.wav.part"));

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
  auto writer = wav::WavWriter::adopt(::open("/dev/full", O_WRONLY | O_CLOEXEC), "/dev/full", 48000, {});
  ASSERT_TRUE(writer) << writer.error();
  std::optional<Recording> slot = Recording{std::make_unique<WavOnly>(std::move(*writer)), 48000 * 5};
  const std::vector<float> block(48000, 0.1f);
  CaptureStep step;
  for (int i = 0; i < 5 && !step.note; ++i) step = capture(slot, block);
  EXPECT_EQ(step.note, "the recording could not be written: No space left on device (os error 28)");
  EXPECT_FALSE(step.done) << "a capture whose write failed is not finished";
  EXPECT_FALSE(slot);
}

// A capture whose very first write fails sends its note, is never finished (its file keeps
// the header for no frames), and the next capture over the same path starts afresh.
TEST_F(RecordingTest, AFirstWriteThatFailsIsNotedAndNotFinished) {
  const fs::path path = dir_ / "modem-capture.wav";
  auto slot = start(8000, 8000, path);
  ASSERT_TRUE(slot);
  // The file's first write fails: its descriptor is taken away under it.
  // The count outlives the file, which the failed capture drops.
  int finishes = 0;
  struct Failing final : CaptureFile {
    std::unique_ptr<CaptureFile> inner;
    int* finishes = nullptr;
    std::expected<void, std::string> write(std::span<const float>) override {
      return std::unexpected(std::string("Bad file descriptor (os error 9)"));
    }
    RecordingResult finish() override {
      ++*finishes;
      return inner->finish();
    }
  };
  auto failing = std::make_unique<Failing>();
  failing->inner = std::move(slot->file);
  failing->finishes = &finishes;
  slot->file = std::move(failing);
  const std::vector<float> block(100, 0.5f);
  auto step = capture(slot, block);
  EXPECT_EQ(step.note, "the recording could not be written: Bad file descriptor (os error 9)");
  EXPECT_FALSE(step.done);
  EXPECT_FALSE(slot);
  EXPECT_EQ(finishes, 0);
  const auto file = bytes(path);
  const auto empty = wav::header(8000, 0);
  ASSERT_EQ(file.size(), 44u);
  EXPECT_TRUE(std::equal(empty.begin(), empty.end(), file.begin())) << "the header claims no frames";
}

// A capture file that fails to be made leaves the one at its path as it was.
TEST_F(RecordingTest, AFileThatCannotBeMadeLeavesThePathAlone) {
  const fs::path path = dir_ / "modem-capture.wav";
  auto first = start(8000, 10, path);
  ASSERT_TRUE(first);
  fs::create_directory(dir_ / "modem-capture.wav.part");
  auto second = create_capture_file(path, 8000);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "Is a directory (os error 21)");
  const std::vector<float> block(10, 0.5f);
  auto step = capture(first, block);
  ASSERT_TRUE(step.done);
  EXPECT_TRUE(finish(std::move(*step.done)));
  EXPECT_EQ(bytes(path).size(), 44u + 20u);
}

// Whatever is planted at the part file's name is removed, never written through: the capture is
// a new file of its own, and the file a link names outside is left as it was.
TEST_F(RecordingTest, APlantedPartFileIsReplacedNotWrittenThrough) {
  const fs::path path = dir_ / "modem-capture.wav";
  const fs::path part = dir_ / "modem-capture.wav.part";
  const fs::path outside = dir_ / "outside.txt";
  // The FIFO's read end is held open, so that a writer following it would not wait forever.
  const struct {
    const char* what;
    bool link;
  } cases[] = {{"a link to a file outside", true}, {"a FIFO", false}};
  for (const auto& c : cases) {
    fs::remove(path);
    { std::ofstream(outside) << "keep me"; }
    int reader = -1;
    if (c.link) {
      fs::create_symlink(outside, part);
    } else {
      ASSERT_EQ(::mkfifo(part.c_str(), 0600), 0);
      reader = ::open(part.c_str(), O_RDONLY | O_NONBLOCK);
    }
    auto slot = start(8000, 2, path);
    ASSERT_TRUE(slot) << c.what;
    auto step = capture(slot, std::vector<float>{0.5f, -0.5f});
    ASSERT_TRUE(step.done) << c.what;
    EXPECT_TRUE(finish(std::move(*step.done))) << c.what;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path))) << c.what;
    EXPECT_EQ(bytes(path).size(), 44u + 4u) << c.what;
    EXPECT_EQ(test_support::read_file(outside), "keep me") << c.what;
    if (reader >= 0) ::close(reader);
  }
}

}  // namespace
}  // namespace modem
