// The ALSA side of the sound layer on ALSA's own `file` PCMs over `null` (a private
// configuration through ALSA_CONFIG_PATH): device hints, default configurations, every
// sample format moved through unchanged, and a link opened and closed without leaving
// anything open.

#include "modem/audio/alsa_host.hpp"

#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "alsa_config.hpp"
#include "closings.hpp"
#include "modem/audio/audio_link.hpp"
#include "modem/audio/sample_format.hpp"
#include "modem/audio/sound_devices.hpp"
#include "modem/commands.hpp"
#include "runtime/runtime.hpp"
#include "scratch_dir.hpp"

namespace modem::audio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path& folder() { return test::AlsaConfig::folder(); }

// Registered during static initialisation, so the configuration is in place before any test runs;
// GoogleTest owns the object. The PCMs "radio" and "default" carry their own hints, while the
// namehint block describes the others as name, description and an optional IOID direction. The two
// plughw entries exist only as hints, to test what the page lists.
const auto* const kConfig = ::testing::AddGlobalTestEnvironment(new test::AlsaConfig(R"(
pcm.radio {
  type file
  slave.pcm { type null }
  file "/dev/null"
  infile "{dir}/radio-in.raw"
  format "raw"
  hint { show on description "Radio Card" }
}
pcm.speaker {
  type file
  slave.pcm { type null }
  file "{dir}/speaker.raw"
  format "raw"
}
pcm.mic {
  type file
  slave.pcm { type null }
  file "/dev/null"
  infile "{dir}/mic.raw"
  format "raw"
}
pcm.!default {
  type file
  slave.pcm { type null }
  file "/dev/null"
  hint { show on description "Default Test Device" }
}
namehint.pcm {
  speaker "speaker|Speaker|IOIDOutput"
  mic "mic|Microphone|IOIDInput"
  card "plughw:CARD=Radio,DEV=0|Radio Card, USB Audio"
  numbered "plughw:CARD=1,DEV=0|Numbered Card"
}
)",
                                                                                     {"radio-in.raw", "mic.raw"}));

// The directory iterator's own descriptor is counted too. It is there in every reading, so
// comparing two counts is unaffected.
std::size_t open_descriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// A file that can't be opened gives an empty string, which the callers' size check then catches.
std::string bytes_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(AlsaHost, DevicesComeFromTheHints) {
  AlsaHost host;
  auto devices = host.devices();
  ASSERT_TRUE(devices) << devices.error();
  // Points into `devices`, so the list must stay unchanged while a result is in use. Null means no
  // such PCM, hence the assertion before each dereference in the loop below.
  auto find = [&](const std::string& pcm) -> const DeviceInfo* {
    for (const auto& d : *devices)
      if (d.pcm == pcm) return &d;
    return nullptr;
  };
  // The direction follows the hint's IOID: IOIDOutput gives playback, IOIDInput gives capture, and
  // a hint without one gives both.
  struct Case {
    std::string pcm, description;
    Direction direction;
  } cases[] = {{"radio", "Radio Card", Direction::both},
               {"speaker", "Speaker", Direction::playback},
               {"mic", "Microphone", Direction::capture},
               {"default", "Default Test Device", Direction::both}};
  for (const auto& c : cases) {
    const DeviceInfo* d = find(c.pcm);
    ASSERT_NE(d, nullptr) << c.pcm;
    EXPECT_EQ(d->description, c.description) << c.pcm;
    EXPECT_EQ(d->direction, c.direction) << c.pcm;
  }
  ASSERT_TRUE(host.default_device());
  EXPECT_EQ(host.default_device()->pcm, "default");
  EXPECT_FALSE(host.device("no-such-device"));

  auto config = host.default_config(*find("radio"), true);
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->channels, 2);
  EXPECT_EQ(config->rate, 48000u);
  EXPECT_EQ(config->format, SampleFormat::I16);
}

// Of all the configured hints only "plughw:CARD=Radio,DEV=0" is listed. The plain PCMs, the
// default and the card given by number are left out. Its hint has no direction, so it stands among
// both inputs and outputs, with "alsa:" put before the PCM name to form the id.
TEST(AlsaHost, ThePageListsOnlyNamedCards) {
  auto answer = runtime::block_on(modem::modem_devices(), 30s);
  ASSERT_TRUE(answer);
  ASSERT_TRUE(*answer) << answer->error();
  EXPECT_EQ(answer->value().dump(),
            R"({"inputs":[{"id":"alsa:plughw:CARD=Radio,DEV=0","name":"Radio Card, USB Audio"}],)"
            R"("outputs":[{"id":"alsa:plughw:CARD=Radio,DEV=0","name":"Radio Card, USB Audio"}]})");
}

constexpr std::size_t kFrames = 64;

// A ramp in steps of 1/64: frame 0 is -0.5, frame 32 is 0 and frame 63 is 0.484375. Each step is
// two steps of an 8-bit sample, so even the coarsest format can hold every value, and a shifted or
// swapped frame shows up.
float pattern(std::size_t i) { return (static_cast<float>(i) - 32.0f) / 64.0f; }

// Counts callbacks and wakes the test.
struct Calls {
  std::mutex mutex;
  std::condition_variable changed;
  int count = 0;
  // The lock is released before notifying, so the woken test doesn't run straight into a held
  // mutex.
  void add() {
    {
      std::lock_guard lock(mutex);
      ++count;
    }
    changed.notify_all();
  }
  // The predicate also covers calls made before the wait began. False means that fewer than `n`
  // calls came within 30 s.
  bool wait(int n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 30s, [&] { return count >= n; });
  }
};

// Runs one format through playback and then capture, in mono with periods of 64 frames, so a
// period takes 64 * sizeof(T) bytes. Each direction is checked against the pattern itself, not
// against the other's result.
template <SampleFormat F>
void moves_unchanged() {
  using T = typename convert::Traits<F>::type;
  const std::string name(format_name(F));
  AlsaHost host;
  const StreamRequest request{1, 8000, F, kFrames};

  // Playback: the first period the callback writes is what the file holds first.
  fs::remove(folder() / "speaker.raw");
  {
    // Declared before the stream, so it is destroyed after it: the callback uses it until the
    // stream is gone. The end of this block closes the stream before the file is read.
    Calls calls;
    auto stream = host.build_playback(
        *host.device("speaker"), request,
        [&](std::span<std::byte> buffer, const PlaybackTiming&) {
          // Must be read before add() raises the count. Only the first period gets the pattern;
          // later calls write nothing and return false.
          const bool first = calls.count == 0;
          if (first)
            for (std::size_t i = 0; i < kFrames; ++i) convert::put<F>(buffer.data() + i * sizeof(T), pattern(i));
          calls.add();
          return first;
        },
        [](const StreamError&) {});
    ASSERT_TRUE(stream) << name << ": " << stream.error();
    EXPECT_EQ((*stream)->period_frames(), kFrames);
    ASSERT_TRUE((*stream)->start());
    // By the third call the callback has long returned from the period that carries the pattern.
    ASSERT_TRUE(calls.wait(3)) << name;
  }
  const std::string written = bytes_of(folder() / "speaker.raw");
  // The file may go on past the first period, so only its first 64 frames are decoded and
  // compared.
  ASSERT_GE(written.size(), kFrames * sizeof(T)) << name;
  auto out = convert::first_channel<F>(std::as_bytes(std::span(written.data(), kFrames * sizeof(T))), 1);
  // The tolerance of 1/128 is one step of an 8-bit sample.
  for (std::size_t i = 0; i < kFrames; ++i) EXPECT_NEAR(out[i], pattern(i), 1.0 / 128) << name << " played " << i;

  // Capture: the first frames delivered are what the input file holds (the device has a
  // whole buffer at once, which comes in one call).
  {
    std::vector<std::byte> in(kFrames * sizeof(T));
    for (std::size_t i = 0; i < kFrames; ++i) convert::put<F>(in.data() + i * sizeof(T), pattern(i));
    std::ofstream(folder() / "mic.raw", std::ios::binary).write(reinterpret_cast<const char*>(in.data()), in.size());
  }
  // Lives outside the block because the capture callback fills it and the checks read it after the
  // stream is closed.
  std::vector<std::byte> first;
  {
    Calls calls;
    auto stream = host.build_capture(
        *host.device("mic"), request,
        [&](std::span<const std::byte> bytes) {
          // The span only borrows its bytes, so they are copied. Later deliveries must not replace
          // them, as only the first begins at the start of the file.
          if (calls.count == 0) first.assign(bytes.begin(), bytes.end());
          calls.add();
        },
        [](const StreamError&) {});
    ASSERT_TRUE(stream) << name << ": " << stream.error();
    ASSERT_TRUE((*stream)->start());
    ASSERT_TRUE(calls.wait(1)) << name;
  }
  ASSERT_GE(first.size(), kFrames * sizeof(T)) << name;
  auto got = convert::first_channel<F>(std::span(first).first(kFrames * sizeof(T)), 1);
  for (std::size_t i = 0; i < kFrames; ++i) EXPECT_NEAR(got[i], pattern(i), 1.0 / 128) << name << " captured " << i;
}

// The instantiations run one after another because they all use the same speaker.raw and mic.raw.
TEST(AlsaHost, EveryFormatOfTheSystemMovesThroughUnchanged) {
  moves_unchanged<SampleFormat::I8>();
  moves_unchanged<SampleFormat::I16>();
  moves_unchanged<SampleFormat::I24>();
  moves_unchanged<SampleFormat::I32>();
  moves_unchanged<SampleFormat::U8>();
  moves_unchanged<SampleFormat::U16>();
  moves_unchanged<SampleFormat::U24>();
  moves_unchanged<SampleFormat::U32>();
  moves_unchanged<SampleFormat::F32>();
  moves_unchanged<SampleFormat::F64>();
}

TEST(AlsaHost, ALinkOpensAndClosesLeavingNothingOpen) {
  // One period of stereo 16-bit input: left 16384, right -1.
  {
    std::vector<std::int16_t> frames;
    // The channels differ so that a wrong channel or a mix would show: 16384 / 32768 is 0.5 on the
    // left, while the right is almost zero.
    for (int i = 0; i < 1200; ++i) frames.insert(frames.end(), {16384, -1});
    std::ofstream(folder() / "radio-in.raw", std::ios::binary)
        .write(reinterpret_cast<const char*>(frames.data()), static_cast<std::streamsize>(frames.size() * 2));
  }
  // Taken before the link exists, as the baseline for the check after its destruction.
  const std::size_t before = open_descriptors();
  auto closed = test::closings();
  {
    // The entries carry no name, so the "Radio Card" reported below has to come from the device's
    // hint.
    auto link = open_either(default_host(), DeviceEntry{"alsa:radio", ""}, DeviceEntry{"alsa:radio", ""},
                            test::recording_into(closed));
    ASSERT_TRUE(link) << link.error();
    const Opened& o = link->opened;
    EXPECT_EQ(o.input_name, "Radio Card");
    EXPECT_EQ(o.output_name, "Radio Card");
    // 1200 frames at 48000 Hz are a period of 25 ms.
    EXPECT_EQ(std::tuple(o.input_rate, o.input_channels, o.input_buffer), std::tuple(48000u, 2, 1200u));
    EXPECT_EQ(std::tuple(o.output_rate, o.output_channels, o.output_buffer), std::tuple(48000u, 2, 1200u));
    auto block = link->samples.receive();
    ASSERT_TRUE(block);
    // A block may be longer than the file's 1200 frames, so only that many are compared. Exact
    // equality works because 0.5 has an exact float value.
    ASSERT_GE(block->size(), 1200u);
    EXPECT_EQ(std::vector<float>(block->begin(), block->begin() + 1200), std::vector<float>(1200, 0.5f))
        << "the left channel of the input file";
    EXPECT_TRUE(link->player.play(std::vector<float>(480, 0.25f)));
    link->link.stop();
    // A requested stop is reported once, with no error text. Waiting for it here means the closing
    // has been reported before the link is destroyed.
    EXPECT_EQ(closed->wait_for(1), (std::vector<std::optional<std::string>>{std::nullopt}));
  }
  EXPECT_EQ(open_descriptors(), before) << "the devices' files are closed again";
}

}  // namespace
}  // namespace modem::audio
