// The command-line tools, run as a person would.

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "command.hpp"
#include "silent_wav.hpp"
#include "tool_answers.hpp"

#include "peer_audio.hpp"

namespace {

// PELLUCOR_BINARY_DIR has to expand to a string literal, because the compiler joins it to the path
// behind it. The tests append arguments as plain text, so one that contains blanks needs its own
// quotes.
const std::string kEncode = PELLUCOR_BINARY_DIR "/tools/cw-encode/cw-encode";
const std::string kDecode = PELLUCOR_BINARY_DIR "/tools/cw-decode/cw-decode";

using test_support::run_command;

TEST(CwTools, EncodeThenDecode) {
  cw_test::TempDir dir;
  const auto wav = (dir.path() / "cq.wav").string();
  // The pitch of 650 differs from the 700 that the edge-rate test below gets without --pitch, so
  // finding it in the decoder's answer shows that the option reached the sound.
  const auto encoded = run_command(kEncode + " 'cq de dl1abc k' --wpm 25 --pitch 650 -o " + wav);
  ASSERT_EQ(encoded.status, 0) << encoded.text;
  const auto wave = cw_test::read_wav(wav);
  // No --rate was given, so this pins the rate the encoder picks by itself.
  EXPECT_EQ(wave.rate, 48000u);

  const auto decoded = run_command(kDecode + " " + wav);
  EXPECT_EQ(decoded.status, 0);
  // The text went in as lower case and comes back as capitals. The prefix stops at the decimal
  // point, so 650.0 and 650.9 both pass while 649.9 fails.
  EXPECT_TRUE(decoded.text.starts_with("CQ DE DL1ABC K\npitch 650.")) << decoded.text;
  EXPECT_NE(decoded.text.find(" WPM"), std::string::npos) << decoded.text;
}

// A round trip through the project's own encoder would hide a timing error that both ends share,
// so this test decodes a file from a different source.
TEST(CwTools, DecodesEbook2cwFiles) {
  cw_test::TempDir dir;
  const auto wav = cw_test::ebook2cw_file(dir.path(), "TEST DE DJ1YFK", 18, 800, 22050);
  const auto decoded = run_command(kDecode + " " + wav.string());
  EXPECT_EQ(decoded.status, 0);
  EXPECT_TRUE(decoded.text.starts_with("TEST DE DJ1YFK\npitch 800.")) << decoded.text;
}

TEST(CwTools, ReportFailures) {
  cw_test::TempDir dir;
  const auto silent = test_support::write_silent_wav(dir.path() / "silent.wav", 8000, 8000);
  // A rate of 8000 is the lowest the decoder accepts, so the file passes the rate check and the
  // search for a tone really runs. The empty first line stands where the decoded text would be.
  EXPECT_EQ(run_command(kDecode + " " + silent.string()).text, "\nno keyed tone found\n");

  const auto path = dir.path() / "out.wav";
  EXPECT_EQ(run_command(kEncode + " A --wpm 70 -o " + path.string()).text,
            "cw-encode: --wpm 70 is outside 5..60 WPM\n");
  // Both speeds lie inside 5..60, so it is the pair that is refused: 25 for the spacing is faster
  // than 20 for the characters.
  EXPECT_EQ(run_command(kEncode + " A --wpm 20 --spacing-wpm 25 -o " + path.string()).text,
            "cw-encode: spacing WPM 25.0 against 20.0\n");
  // Three ways to get status 2: no output file named, an input file that does not exist, and no
  // argument at all.
  EXPECT_EQ(run_command(kEncode + " A").status, 2);
  EXPECT_EQ(run_command(kDecode + " " + (dir.path() / "missing.wav").string()).status, 2);
  EXPECT_EQ(run_command(kDecode).status, 2);
}

// Both ends of the rates the tools accept carry the text through.
TEST(CwTools, EncodeThenDecodeAtTheEdgeRates) {
  cw_test::TempDir dir;
  // These are the two limits in the "outside 8000..192000 Hz" message, so the test also shows that
  // the range includes its ends.
  for (const char* rate : {"8000", "192000"}) {
    const auto wav = (dir.path() / fmt::format("{}.wav", rate)).string();
    const auto encoded = run_command(fmt::format("{} 'test de dj1yfk' --rate {} -o {}", kEncode, rate, wav));
    ASSERT_EQ(encoded.status, 0) << encoded.text;
    const auto decoded = run_command(kDecode + " " + wav);
    EXPECT_EQ(decoded.status, 0) << rate;
    EXPECT_TRUE(decoded.text.starts_with("TEST DE DJ1YFK\npitch 700.")) << rate << ": " << decoded.text;
  }
}

// Bad input gets one line naming the file or option and status 2, never an abort, a hang or
// a file of silence.
TEST(CwTools, RefuseBadInput) {
  cw_test::TempDir dir;
  // The headers claim the rates under test. 4294967295 is the largest value the 32-bit rate field
  // of a WAV file can hold. The third file has an acceptable rate, so a refusal in the cases using
  // it comes from the options.
  const auto slow = test_support::write_silent_wav(dir.path() / "slow.wav", 2, 4800).string();
  const auto fast = test_support::write_silent_wav(dir.path() / "fast.wav", 4294967295, 4800).string();
  const auto good = test_support::write_silent_wav(dir.path() / "good.wav", 8000, 800).string();
  const auto folder = (dir.path() / "folder").string();
  std::filesystem::create_directory(folder);
  const auto out = (dir.path() / "out.wav").string();

  // Each case holds the tool, its arguments and the expected complaint. In the pair --min-hz 2000
  // --max-hz 1000 both values are within 100..2800, so only their order can be wrong. Text of
  // blanks alone counts as empty, while "###" is text without a single sendable character and gets
  // a different message.
  const test_support::ToolRefusal cases[] = {
      {kDecode, {slow, slow + ": sample rate 2 Hz is outside 8000..192000 Hz"}},
      {kDecode, {fast, fast + ": sample rate 4294967295 Hz is outside 8000..192000 Hz"}},
      {kDecode, {folder, folder + ": Is a directory"}},
      {kDecode, {folder + "/missing.wav", "missing.wav: No such file or directory"}},
      {kDecode, {good + " --max-hz 1e12", "cw-decode: --max-hz 1e12 is outside 100..2800 Hz"}},
      {kDecode, {good + " --min-hz nan", "cw-decode: --min-hz nan is not a number"}},
      {kDecode, {good + " --min-hz 2000 --max-hz 1000", "cw-decode: --min-hz 2000 is not below --max-hz 1000"}},
      {kDecode, {good + " --max-hz", "cw-decode: --max-hz needs a value"}},
      {kDecode, {good + " --fast", "cw-decode: unknown option --fast"}},
      {kDecode, {good + " " + good, "cw-decode: unexpected argument"}},
      {kDecode, {"", "cw-decode: the WAV file is missing"}},
      {kEncode, {"A --pitch nan -o " + out, "cw-encode: --pitch nan is not a number"}},
      {kEncode, {"A --pitch 30000 -o " + out, "cw-encode: --pitch 30000 is outside 100..2800 Hz"}},
      {kEncode, {"A --wpm nan -o " + out, "cw-encode: --wpm nan is not a number"}},
      {kEncode, {"A --wpm 61 -o " + out, "cw-encode: --wpm 61 is outside 5..60 WPM"}},
      {kEncode, {"A --wpm 0 -o " + out, "cw-encode: --wpm 0 is outside 5..60 WPM"}},
      {kEncode, {"A --rate 2 -o " + out, "cw-encode: --rate 2 is outside 8000..192000 Hz"}},
      {kEncode, {"A --rate 48000.5 -o " + out, "cw-encode: --rate 48000.5 is not a whole number"}},
      {kEncode, {"'' -o " + out, "cw-encode: the text is empty"}},
      {kEncode, {"'  ' -o " + out, "cw-encode: the text is empty"}},
      {kEncode, {"'###' -o " + out, "cw-encode: no character of \"###\" has a Morse code"}},
      {kEncode, {"A -o " + folder, "cw-encode: " + folder + ": Is a directory"}},
      {kEncode, {"A", "cw-encode: -o out.wav is missing"}},
      {kEncode, {"-o " + out, "cw-encode: the text is missing"}},
  };
  test_support::expect_refusals(cases, dir.path());
  // The encoder cases that name an output file share this path, so one look after the whole table
  // covers them. A single case that opened the file before checking its arguments would fail here.
  EXPECT_FALSE(std::filesystem::exists(out)) << "a refused run writes no file";
}

TEST(CwTools, HelpOnStandardOutput) {
  test_support::expect_help(kEncode);
  test_support::expect_help(kDecode);
}

}  // namespace
