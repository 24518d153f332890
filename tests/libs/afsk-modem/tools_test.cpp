// The packet tools run as a person would: afsk-encode and afsk-decode.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "command.hpp"
#include "scratch_dir.hpp"
#include "silent_wav.hpp"
#include "tool_answers.hpp"
#include "wav/wav.hpp"

// The tests start the built afsk-encode and afsk-decode programs and judge them by exit status,
// printed text and the files they leave. Most go through command helpers, while the memory test
// spawns the decoder directly so that it can read that one process's resource usage. Each test
// that needs files works in a scratch directory of its own.
extern char** environ;

namespace {

namespace fs = std::filesystem;

using test_support::run_command;
using test_support::ScratchDir;

// PELLUCOR_BINARY_DIR must expand to a string literal, because it is joined to the path by placing
// the two side by side.
const std::string kEncode = PELLUCOR_BINARY_DIR "/tools/afsk-encode/afsk-encode";
const std::string kDecode = PELLUCOR_BINARY_DIR "/tools/afsk-decode/afsk-decode";

// The second line adds an SSID, a digipeater path and a text that itself begins with ">", so
// splitting at the wrong ">" would show in the decoded line.
const std::string kFrames = "N0CALL>APRS:hello\nN0CALL-7>APRS,WIDE2-1:>second\n";

TEST(AfskTools, EncodeThenDecodeAtTheEdgeRates) {
  ScratchDir dir;
  test_support::write_file(dir / "frames.txt", kFrames);
  // The empty string runs the tools in their default mode.
  for (const char* mode : {"", "--hf300"}) {
    // The lowest and highest rates the tools accept, the same bounds that their refusals name.
    for (const char* rate : {"8000", "192000"}) {
      const auto wav = (dir / "out.wav").string();
      const auto encoded = run_command(fmt::format("{} {} --rate {} -o '{}' '{}'", kEncode, mode, rate, wav, (dir / "frames.txt").string()));
      // Every round writes to the same out.wav, so going on after a failed encode could decode the
      // file of the round before.
      ASSERT_EQ(encoded.status, 0) << encoded.text;
      const auto decoded = run_command(fmt::format("{} {} '{}'", kDecode, mode, wav));
      EXPECT_EQ(decoded.status, 0) << mode << rate;
      EXPECT_NE(decoded.text.find("\tax25\tN0CALL>APRS:hello\n"), std::string::npos) << mode << rate << decoded.text;
      EXPECT_NE(decoded.text.find("\tax25\tN0CALL-7>APRS,WIDE2-1:>second\n"), std::string::npos) << mode << rate << decoded.text;
      // The newline in front ties the number to the start of a line, so that "12 frames decoded"
      // would not pass.
      EXPECT_NE(decoded.text.find("\n2 frames decoded"), std::string::npos) << mode << rate << decoded.text;
    }
  }
}

// Bad input gets one line naming the file or option and status 2, never an abort, a hang or
// a file of silence.
TEST(AfskTools, RefuseBadInput) {
  ScratchDir dir;
  const auto slow = test_support::write_silent_wav(dir / "slow.wav", 2, 4800).string();
  // 4294967295 is 2^32 - 1, the largest rate that the header's 32-bit field can hold.
  const auto fast = test_support::write_silent_wav(dir / "fast.wav", 4294967295, 4800).string();
  const auto folder = (dir / "folder").string();
  fs::create_directory(folder);
  const auto frames = (dir / "frames.txt").string();
  test_support::write_file(frames, kFrames);
  const auto empty = (dir / "empty.txt").string();
  test_support::write_file(empty, "# nothing but a comment\n");
  const auto bad_line = (dir / "bad.txt").string();
  test_support::write_file(bad_line, "N0CALL>APRS:fine\nno address here\n");
  const auto out = (dir / "out.wav").string();

  // Each entry holds the tool, its arguments as one piece of command line and the text expected in
  // the answer. Paths stand in the arguments without quotes, so the scratch directory's path must
  // not contain spaces. The entry with "<" feeds standard input through the shell.
  const test_support::ToolRefusal cases[] = {
      {kDecode, {slow, slow + ": sample rate 2 Hz is outside 8000..192000 Hz"}},
      {kDecode, {fast, fast + ": sample rate 4294967295 Hz is outside 8000..192000 Hz"}},
      {kDecode, {folder, "afsk-decode: " + folder + ": Is a directory"}},
      {kDecode, {folder + "/missing.wav", "missing.wav: No such file or directory"}},
      {kDecode, {frames, frames + ": not a WAV file"}},
      {kDecode, {slow + " --fast", "afsk-decode: unknown option --fast"}},
      {kDecode, {slow + " " + fast, "afsk-decode: unexpected argument " + fast}},
      {kDecode, {"--hf300", "afsk-decode: the WAV file is missing"}},
      {kEncode, {folder + " -o " + out, "afsk-encode: " + folder + ": Is a directory"}},
      {kEncode, {folder + "/missing.txt -o " + out, "missing.txt: No such file or directory"}},
      {kEncode, {empty + " -o " + out, empty + ": no frame to send"}},
      {kEncode, {"--kiss " + empty + " -o " + out, empty + ": no frame to send"}},
      {kEncode, {bad_line + " -o " + out, bad_line + ": line 2: "}},
      {kEncode, {"-o " + out + " < " + empty, "afsk-encode: standard input: no frame to send"}},
      {kEncode, {"--amplitude nan -o " + out + " " + frames, "afsk-encode: --amplitude nan is not a number"}},
      {kEncode, {"--amplitude 2 -o " + out + " " + frames, "afsk-encode: --amplitude 2 is outside 0..1"}},
      {kEncode, {"--rate 2 -o " + out + " " + frames, "afsk-encode: --rate 2 is outside 8000..192000 Hz"}},
      {kEncode, {"--rate 4294967295 -o " + out + " " + frames, "--rate 4294967295 is outside 8000..192000 Hz"}},
      {kEncode, {"--rate 44100.5 -o " + out + " " + frames, "afsk-encode: --rate 44100.5 is not a whole number"}},
      {kEncode, {"--fx25 x -o " + out + " " + frames, "afsk-encode: --fx25 x is not a number"}},
      {kEncode, {frames + " -o " + out + " --fx25", "afsk-encode: --fx25 needs a value"}},
      {kEncode, {frames + " -o " + out + " --turbo", "afsk-encode: unknown option --turbo"}},
      {kEncode, {frames + " -o " + folder, "afsk-encode: " + folder + ": Is a directory"}},
  };
  test_support::expect_refusals(cases, dir.path());
  // The encoder cases share this one output name, apart from the last, which names a folder. A
  // single check after all the runs therefore covers them.
  EXPECT_FALSE(fs::exists(out)) << "a refused run writes no file";
}

// The largest resident size in KiB of one run of the tool, its output thrown away.
long peak_kib(const std::vector<std::string>& args, int& status) {
  std::vector<char*> argv;
  // The pointers lead into the strings of args, which outlive the call. posix_spawn takes
  // non-const pointers but leaves the text alone, hence the cast.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // posix_spawn does not search PATH, so the first argument must be the path of the program, and
  // args must not be empty. It returns an error number instead of setting errno.
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  struct rusage usage {};
  int raw = 0;
  // wait4 gives the usage of this child alone. getrusage with RUSAGE_CHILDREN would give the
  // largest of all children waited for so far.
  if (::wait4(pid, &raw, 0, &usage) != pid) return -1;
  // A child ended by a signal has no exit status and is reported as -1.
  status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  // Linux gives ru_maxrss in KiB. The failure paths above return -1 instead.
  return usage.ru_maxrss;
}

// Half a gigabyte of audio data (a sparse file: frames of 65535 channels, so that decoding it is
// quick) is read in blocks: the decoder's memory stays far below the file's size.
TEST(AfskTools, LongRecordingsAreReadInBlocks) {
  ScratchDir dir;
  const auto path = dir / "long.wav";
  const std::uint64_t data = 1ull << 29;
  {
    const std::uint16_t channels = 65535;
    auto header = wav::header(8000, 0);
    // The header is made for an empty recording, then its little-endian fields are patched in
    // place: the channel count at bytes 22 and 23, the data size at bytes 40 to 43. For 2^29 the
    // four size bytes are 0, 0, 0 and 0x20.
    header[22] = static_cast<std::uint8_t>(channels);
    header[23] = static_cast<std::uint8_t>(channels >> 8);
    for (int i = 0; i < 4; ++i) header[40 + i] = static_cast<std::uint8_t>(data >> (8 * i));
    test_support::write_file(path, std::string(header.begin(), header.end()));
    // Growing the file leaves a hole that reads as zeros, so half a gigabyte of silence need not
    // be written.
    fs::resize_file(path, header.size() + data);
  }
  int status = -1;
  const long kib = peak_kib({kDecode, path.string()}, status);
  EXPECT_EQ(status, 0);
  // Without this check the -1 of a failed run would pass the upper bound below.
  EXPECT_GT(kib, 0);
  // 128 MiB is a quarter of the 512 MiB of audio data, so a decoder that loaded the file whole
  // would fail.
  EXPECT_LT(kib, 128 * 1024) << "KiB at most";
}

TEST(AfskTools, HelpOnStandardOutput) {
  test_support::expect_help(kEncode);
  test_support::expect_help(kDecode);
}

}  // namespace
