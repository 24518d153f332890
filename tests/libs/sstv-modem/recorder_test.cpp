/*
 * Checks how sound is recorded to WAV files around a picture, from the pre-roll through the tail
 * to the closed file. Samples go in through push and flush_chunk ends a block; start opens a file,
 * and end_picture or close leads to the callback that says whether the file was kept. The tests
 * feed a steady tone and compare sample counts, so the timing rules show as exact numbers.
 * Failures have to arrive as notes. The helpers that settle, measure and write recordings are
 * tested by themselves.
 */
#include "sstv_modem/recorder.hpp"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "file_size_limit.hpp"
#include "wav/wav.hpp"

namespace sstv_modem {
namespace {

namespace fs = std::filesystem;

// The folder is not created here: a test that writes files itself has to do that, while start
// makes the folders it needs. Declare it before the Recorder, so that it is destroyed later and
// removes the files last.
struct Folder {
  fs::path path;
  Folder() {
    path = fs::temp_directory_path() / ("sstv-recorder-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(path);
  }
  ~Folder() { fs::remove_all(path); }
};

// Gives an empty vector when the file cannot be opened, so check the size before using an index.
std::vector<std::uint8_t> bytes_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

struct Closed {
  fs::path path;
  bool kept;
};

// The callback holds `this`, so a Recorder must stay where it was made. `closed` is declared
// before `recorder` and therefore outlives it.
struct Recorder {
  std::vector<Closed> closed;
  SstvRecorder recorder;
  double input_rate;
  std::size_t pushed = 0;
  explicit Recorder(std::uint32_t rate)
      : recorder(rate, [this](const fs::path& p, bool kept) { closed.push_back({p, kept}); }), input_rate(rate) {}
  // A 1 kHz tone at half scale, in blocks of 1000 samples.
  void feed(double seconds) {
    auto n = static_cast<std::size_t>(seconds * input_rate);
    // `pushed` runs on from call to call, so the tone has no jump between two feeds.
    for (std::size_t i = 0; i < n; ++i, ++pushed) {
      recorder.push(static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 1000 * static_cast<double>(pushed) / input_rate)));
      if (pushed % 1000 == 999) recorder.flush_chunk();
    }
    recorder.flush_chunk();
  }
};

TEST(SstvRecorder, RecordsAtAboutTwelveKilohertz) {
  struct Case {
    std::uint32_t input, recording;
  };
  // The input rate is divided by a whole number: 48000 / 4 = 12000, 44100 / 4 = 11025, and 8000
  // stays as it is.
  for (Case c : {Case{48000, 12000}, Case{44100, 11025}, Case{8000, 8000}}) {
    SstvRecorder r(c.input, nullptr);
    EXPECT_EQ(r.rate(), c.recording);
  }
}

TEST(SstvRecorder, BeginsWithThePreRollAndEndsAfterTheTail) {
  struct Case {
    double before_s;    // audio before the picture was confirmed
    double pre_roll_s;  // what the recording begins with
  };
  // At most 8 s from before the start are held: 3 s are written whole, of 11 s only 8.
  for (Case c : {Case{3, 3}, Case{11, 8}}) {
    Folder folder;
    Recorder rec(48000);
    rec.feed(c.before_s);
    fs::path path = folder.path / "sstv" / "picture.wav";
    rec.recorder.start(path);
    ASSERT_TRUE(rec.recorder.recording());
    rec.feed(5);
    // While open, the header is zero.
    auto open_bytes = bytes_of(path);
    ASSERT_GE(open_bytes.size(), 44u);
    EXPECT_TRUE(std::all_of(open_bytes.begin(), open_bytes.begin() + 44, [](auto b) { return b == 0; }));
    rec.recorder.end_picture(true);
    // The tail lasts 10 s, so 9.9 s leave the file open and the next 0.2 s close it.
    rec.feed(9.9);
    EXPECT_TRUE(rec.closed.empty());
    rec.feed(0.2);
    ASSERT_EQ(rec.closed.size(), 1u);
    EXPECT_EQ(rec.closed[0].path, path);
    EXPECT_TRUE(rec.closed[0].kept);
    EXPECT_FALSE(rec.recorder.recording());
    auto wav = wav::parse(bytes_of(path));
    ASSERT_TRUE(wav) << wav.error();
    EXPECT_EQ(wav->rate, 12000u);
    // 3 + 5 + 10 s are 216000 samples and 8 + 5 + 10 s are 276000; the 0.1 s fed past the tail is
    // not in the file.
    EXPECT_EQ(wav->samples.size(), static_cast<std::size_t>((c.pre_roll_s + 5 + 10) * 12000));
    float peak = 0;
    for (std::size_t i = 1000; i < wav->samples.size(); ++i) peak = std::max(peak, std::abs(wav->samples[i]));
    EXPECT_NEAR(peak, 0.5, 0.03);  // 12 samples per cycle miss the crest by up to 15 degrees
    EXPECT_EQ(recording_seconds(fs::file_size(path), 12000), c.pre_roll_s + 15);
    EXPECT_TRUE(rec.recorder.take_notes().empty());
  }
}

TEST(SstvRecorder, DropsRecordingsOfUnsavedPicturesAndClosesOnANewPicture) {
  Folder folder;
  Recorder rec(44100);
  rec.feed(1);
  rec.recorder.start(folder.path / "a.wav");
  rec.feed(1);
  rec.recorder.end_picture(false);
  rec.feed(4);
  // Only 4 of the 10 s have passed, so start has to close a.wav first, and that file goes because
  // its picture was not saved.
  rec.recorder.start(folder.path / "b.wav");  // during the tail of a.wav
  ASSERT_EQ(rec.closed.size(), 1u);
  EXPECT_FALSE(rec.closed[0].kept);
  EXPECT_FALSE(fs::exists(folder.path / "a.wav"));
  rec.feed(1);
  // No end_picture came for b.wav, and close keeps it all the same. A second close reports
  // nothing.
  rec.recorder.close();  // listening ends
  ASSERT_EQ(rec.closed.size(), 2u);
  EXPECT_TRUE(rec.closed[1].kept);
  auto wav = wav::parse(bytes_of(folder.path / "b.wav"));
  ASSERT_TRUE(wav) << wav.error();
  // The pre-roll goes on filling during a recording, so the 1 + 1 + 4 s before the start all
  // count, even those fed while a.wav was open.
  EXPECT_EQ(wav->samples.size(), 7u * 11025);  // 6 s of pre-roll and 1 s
  rec.recorder.close();
  EXPECT_EQ(rec.closed.size(), 2u);
}

TEST(SstvRecorder, TurnsFailuresIntoNotes) {
  Folder folder;
  fs::create_directories(folder.path);
  // Three seconds at 12000 Hz take 72000 bytes, far more than this limit.
  const test_support::FileSizeLimit full(4096);
  Recorder rec(48000);
  rec.feed(3);
  rec.recorder.start(folder.path / "a.wav");  // the pre-roll does not fit
  EXPECT_FALSE(rec.recorder.recording());
  auto notes = rec.recorder.take_notes();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_TRUE(notes[0].starts_with("could not start a recording: File too large")) << notes[0];
  // With no pre-roll to write, the start fits within the limit and only the later sound runs into
  // it.
  Recorder fresh(48000);
  fresh.recorder.start(folder.path / "b.wav");
  ASSERT_TRUE(fresh.recorder.recording());
  fresh.feed(3);
  notes = fresh.recorder.take_notes();
  ASSERT_FALSE(notes.empty());
  EXPECT_TRUE(notes[0].starts_with("could not write a recording: ")) << notes[0];
  EXPECT_TRUE(fresh.recorder.recording());  // later chunks are tried again
  Recorder nowhere(48000);
  // No folders can be made under /proc, so this path fails for any user.
  nowhere.recorder.start("/proc/no/such/place.wav");
  notes = nowhere.recorder.take_notes();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_TRUE(notes[0].starts_with("could not start a recording: ")) << notes[0];
}

TEST(SettleRecording, KeepsARecordingOnlyBesideItsPicture) {
  Folder folder;
  fs::create_directories(folder.path);
  auto make = [&](const char* name, std::size_t size) {
    std::ofstream(folder.path / name, std::ios::binary) << std::string(size, 'x');
  };
  make("with.wav", 1044);
  make("with.png", 10);
  make("without.wav", 1044);
  EXPECT_EQ(settle_recording(folder.path / "with.wav", true), std::optional<std::uint64_t>(1044));
  EXPECT_EQ(settle_recording(folder.path / "without.wav", true), std::nullopt);
  EXPECT_FALSE(fs::exists(folder.path / "without.wav"));
  // With false the size is withheld but the file stays.
  EXPECT_EQ(settle_recording(folder.path / "with.wav", false), std::nullopt);
  EXPECT_TRUE(fs::exists(folder.path / "with.wav"));
  // 1044 bytes less the 44 of the header are 500 samples. A file shorter than its header lasts 0
  // s, and a rate of 0 gives no value instead of a division.
  EXPECT_EQ(recording_seconds(1044, 12000), 1000.0 / 2 / 12000);
  EXPECT_EQ(recording_seconds(10, 12000), 0.0);
  EXPECT_EQ(recording_seconds(1044, 0), std::nullopt);
}

TEST(RecordingStyle, WritesTheHeaderOnceClosedAndRefusesLaterWrites) {
  Folder folder;
  fs::create_directories(folder.path);
  auto writer = wav::WavWriter::create(folder.path / "x.wav", 12000, kRecordingStyle);
  ASSERT_TRUE(writer) << writer.error();
  std::vector<std::int16_t> samples = {1, -1, 32767, -32768};
  ASSERT_TRUE(writer->write(samples));
  ASSERT_TRUE(writer->finish());
  auto again = writer->finish();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "the recording is already finished");
  auto w = writer->write(samples);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error(), "the recording is already finished");
  auto bytes = bytes_of(folder.path / "x.wav");
  ASSERT_EQ(bytes.size(), 52u);
  auto expected = wav::header(12000, 4);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), bytes.begin()));
  // The third sample, 32767, begins at byte 44 + 2 * 2 = 48 with its low byte first.
  EXPECT_EQ(bytes[48], 0xFF);
  EXPECT_EQ(bytes[49], 0x7F);
  // Sizes past 32 bits wrap around.
  auto huge = wav::header(12000, (1ull << 32) + 3, wav::Oversize::wrap);
  // 2^32 + 3 samples take 2^33 + 6 bytes, whose low 32 bits are 6; the size at byte 4 adds 36
  // bytes of header to that.
  EXPECT_EQ(huge[40], 6);
  EXPECT_EQ(huge[4], 42);
  {
    // The inner scope destroys this writer without a call to finish, and the file must still parse
    // with its four samples.
    auto dropped = wav::WavWriter::create(folder.path / "y.wav", 8000, kRecordingStyle);
    ASSERT_TRUE(dropped);
    ASSERT_TRUE(dropped->write(samples));
  }
  auto parsed = wav::parse(bytes_of(folder.path / "y.wav"));
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->samples.size(), 4u);
}

}  // namespace
}  // namespace sstv_modem
