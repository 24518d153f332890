// Our transmit audio against independent decoders: Dire Wolf's atest decodes every frame of
// plain and FX.25 bursts at both speeds and corrects our FX.25 blocks with no errors found;
// multimon-ng decodes our 1200-baud bursts. The afsk-encode tool makes the same audio from TNC2
// text as from KISS.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "command.hpp"
#include "on_air.hpp"
#include "scratch_dir.hpp"

#include "afsk_modem/hdlc_encoder.hpp"
#include "afsk_modem/kiss.hpp"
#include "afsk_modem/modulator.hpp"
#include "afsk_modem/tnc2_parse.hpp"
#include "wav/wav.hpp"

namespace afsk_modem {
namespace {

namespace fs = std::filesystem;
using test::kPeerMessages;
using test::run_peer;

// The tests write the same peer messages as audio files, run outside decoders or the afsk-encode
// tool on them, and search the printed text. This helper counts the matches, so a frame that is
// missing and a frame that is decoded twice both fail a check for exactly one. A peer that is not
// installed skips its test, or only its part of the tool test.
std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  // The search goes on one character after each match, so overlapping matches count too. An empty
  // search text would match at every position.
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class TransmitPeers : public ::testing::Test {
 protected:

  // Writes all peer messages as one burst to a WAV file in the scratch directory and returns its
  // path. An fx25 of 0 makes plain frames, and other values are the number of check bytes.
  fs::path burst(const std::string& name, const ModeParams& mode, std::uint32_t rate, std::uint8_t fx25) {
    const auto levels = hdlc_encoder::encode_burst(test::frames_of(kPeerMessages), {30, 3, fx25, mode.baud});
    const auto samples = modulate(levels, rate, mode, 0.6);
    const fs::path path = dir_.path() / name;
    auto writer = wav::WavWriter::create(path, rate, {.sync = wav::Sync::none});
    // The order matters: the short circuit keeps a writer that could not be created from being
    // used, and finish must follow the write. A failure is reported here, but the path is still
    // returned.
    EXPECT_TRUE(writer && writer->write(std::span<const float>(samples)) && writer->finish());
    return path;
  }

  // A new fixture is made for each test, so the files of one test never meet those of another.
  test_support::ScratchDir dir_;
};

TEST_F(TransmitPeers, AtestDecodesEveryFrame) {
  if (!test_support::installed({"atest"})) GTEST_SKIP() << "Dire Wolf's atest is not installed";
  const test::Burst cases[] = {
      {&kVhf1200, 48000, 0}, {&kVhf1200, 44100, 0}, {&kVhf1200, 22050, 16}, {&kVhf1200, 48000, 32},
      {&kVhf1200, 44100, 64}, {&kHf300, 48000, 0},  {&kHf300, 44100, 16},   {&kHf300, 48000, 32},
      {&kHf300, 22050, 64},
  };
  for (const auto& c : cases) {
    const auto name = fmt::format("{}-{}-{}.wav", c.mode->name, c.rate, c.fx25);
    // The -d x option makes atest print its FX.25 messages, which the count of error-free blocks
    // below needs.
    const auto out = run_peer(fmt::format("atest -B {} -d x '{}'", c.mode->baud, burst(name, *c.mode, c.rate, c.fx25).string()));
    // The "] " in front and the newline behind tie the match to the whole message, so a cut or
    // lengthened text does not count.
    for (const auto& m : kPeerMessages) EXPECT_EQ(count(out, "] " + m + "\n"), 1u) << m << " in " << name << ":\n" << out;
    // Each frame travels in an FX.25 block of its own, so there is one such line per message.
    // Plain bursts must give none.
    EXPECT_EQ(count(out, "FX.25[0.0]: FEC complete with no errors."), c.fx25 ? kPeerMessages.size() : 0) << name << ":\n" << out;
  }
}

TEST_F(TransmitPeers, MultimonDecodes1200Baud) {
  if (!test_support::installed({"multimon-ng"})) GTEST_SKIP() << "multimon-ng is not installed";
  for (std::uint32_t rate : {48000u, 44100u, 22050u}) {
    const auto name = fmt::format("multimon-{}.wav", rate);
    const auto out = run_peer(fmt::format("multimon-ng -q -t wav -a AFSK1200 '{}'", burst(name, kVhf1200, rate, 0).string()));
    // multimon-ng prints the addresses and the text separately, so they are searched for one by
    // one. It shows an address without an SSID as -0.
    for (const char* expected : {"AFSK1200: fm N0CALL-1 to APDW16-0 via WIDE1-1 UI", "!4237.14N/07120.83W#first test frame",
                                 "AFSK1200: fm K1ABC-0 to APRS-0 via WIDE2-2 UI", ">status with some length to it, 0123456789",
                                 "AFSK1200: fm VE3XYZ-9 to APK102-0 UI", "`c51l[>/]\"4(}="})
      EXPECT_EQ(count(out, expected), 1u) << expected << " in " << name << ":\n" << out;
  }
}

TEST_F(TransmitPeers, ToolMakesTheSameAudioFromTextAndKiss) {
  // Both files hold the same frames in the same order, so any difference in the audio must come
  // from how the tool reads its input.
  const fs::path text = dir_ / "frames.txt", kiss_file = dir_ / "frames.kiss";
  {
    // The inner block closes both streams, which flushes them to disk before the tool reads the
    // files.
    std::ofstream t(text);
    for (const auto& m : kPeerMessages) t << m << "\n";
    std::ofstream k(kiss_file, std::ios::binary);
    for (const auto& f : test::frames_of(kPeerMessages)) {
      const auto bytes = kiss::data_frame(f);
      k.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
  }
  const std::string tool = AFSK_ENCODE;
  for (const std::string options : {"--fx25 32", "--hf300 --rate 22050"}) {
    const fs::path a = dir_ / "text.wav", b = dir_ / "kiss.wav";
    run_peer(fmt::format("'{}' {} -o '{}' '{}'", tool, options, a.string(), text.string()));
    run_peer(fmt::format("'{}' {} --kiss -o '{}' '{}'", tool, options, b.string(), kiss_file.string()));
    auto read = [](const fs::path& p) {
      std::ifstream in(p, std::ios::binary);
      return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    const auto from_text = read(a);
    // A bare WAV header takes 44 bytes. Without this check two empty recordings would pass as
    // equal.
    EXPECT_GT(from_text.size(), 44u) << options;
    EXPECT_EQ(from_text, read(b)) << options;
    // The comparison above runs everywhere, and only this extra decoding needs atest.
    if (test_support::installed({"atest"})) {
      // The speed has to follow the options: 300 baud with --hf300, otherwise 1200.
      const auto out = run_peer(fmt::format("atest -B {} '{}'", options.find("hf300") != std::string::npos ? 300 : 1200, a.string()));
      EXPECT_NE(out.find(fmt::format("{} packets decoded", kPeerMessages.size())), std::string::npos) << options << ":\n" << out;
    }
  }
}

}  // namespace
}  // namespace afsk_modem
