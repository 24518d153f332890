// The command-line tools, run as a person would.

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "command.hpp"

#include "peer_audio.hpp"

namespace {

const std::string kEncode = PELLUCOR_BINARY_DIR "/tools/cw-encode/cw-encode";
const std::string kDecode = PELLUCOR_BINARY_DIR "/tools/cw-decode/cw-decode";

using test_support::run_command;

TEST(CwTools, EncodeThenDecode) {
  cw_test::TempDir dir;
  const auto wav = (dir.path() / "cq.wav").string();
  const auto encoded = run_command(kEncode + " 'cq de dl1abc k' --wpm 25 --pitch 650 -o " + wav);
  ASSERT_EQ(encoded.status, 0) << encoded.text;
  const auto wave = cw_test::read_wav(wav);
  EXPECT_EQ(wave.rate, 48000u);

  const auto decoded = run_command(kDecode + " " + wav);
  EXPECT_EQ(decoded.status, 0);
  EXPECT_TRUE(decoded.text.starts_with("CQ DE DL1ABC K\npitch 650.")) << decoded.text;
  EXPECT_NE(decoded.text.find(" WPM"), std::string::npos) << decoded.text;
}

TEST(CwTools, DecodesEbook2cwFiles) {
  cw_test::TempDir dir;
  const auto wav = cw_test::ebook2cw_file(dir.path(), "TEST DE DJ1YFK", 18, 800, 22050);
  const auto decoded = run_command(kDecode + " " + wav.string());
  EXPECT_EQ(decoded.status, 0);
  EXPECT_TRUE(decoded.text.starts_with("TEST DE DJ1YFK\npitch 800.")) << decoded.text;
}

TEST(CwTools, ReportFailures) {
  cw_test::TempDir dir;
  const auto path = dir.path() / "empty.wav";
  const auto encoded = run_command(kEncode + " '###' -o " + path.string());
  ASSERT_EQ(encoded.status, 0) << encoded.text;
  EXPECT_EQ(run_command(kDecode + " " + path.string()).text, "\nno keyed tone found\n");

  EXPECT_EQ(run_command(kEncode + " A --wpm 70 -o " + path.string()).text, "cw-encode: WPM 70.0\n");
  EXPECT_EQ(run_command(kEncode + " A --wpm 20 --spacing-wpm 25 -o " + path.string()).text,
            "cw-encode: spacing WPM 25.0 against 20.0\n");
  EXPECT_EQ(run_command(kEncode + " A").status, 2);
  EXPECT_EQ(run_command(kDecode + " " + (dir.path() / "missing.wav").string()).status, 1);
  EXPECT_EQ(run_command(kDecode).status, 2);
}

}  // namespace
