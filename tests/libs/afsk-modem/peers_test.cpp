// The receive side against Dire Wolf: audio made by its gen_packets at test time, decoded by
// us and, for the noisy series, by its atest.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "afsk_modem/receiver.hpp"
#include "afsk_modem/tnc2.hpp"
#include "command.hpp"
#include "on_air.hpp"
#include "wav/wav.hpp"

namespace afsk_modem {
namespace {

namespace fs = std::filesystem;
using test::receive;
using test::run_peer;

// The peer tests' frames, and two more: a longer path, and tildes (flag-like bytes) in the info.
const std::vector<std::string> kMessages = [] {
  // Reads another namespace-scope object during start-up. This works because the inline
  // kPeerMessages is defined earlier in this translation unit, through the header, and so is
  // initialised first.
  std::vector<std::string> all = test::kPeerMessages;
  all.push_back("DL1AA-15>APRS,RELAY,WIDE:=4903.50N/00820.75E-a fourth frame");
  all.push_back("G4XYZ>BEACON:a last one ~~~ with tildes ~~~");
  return all;
}();

// Gives each test its own temporary directory for the message file and the WAV files, and skips
// the test when the peer programs are absent. The usual path is write_messages(), run_peer() to
// make a WAV, then decode(), which chains read(), receive() and text().
class Peers : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test_support::installed({"gen_packets", "atest"}))
      GTEST_SKIP() << "Dire Wolf's gen_packets and atest are not installed";
    // mkdtemp() overwrites the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/afsk-peers-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
  }
  void TearDown() override {
    // TearDown also runs after a skip or a failed SetUp, when dir_ is still empty and there is
    // nothing to remove.
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  wav::Parsed read(const fs::path& wav) {
    std::ifstream in(wav, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that cannot be opened gives no bytes here. A parse error is recorded as a non-fatal
    // failure and a default Parsed is returned, so the calling test runs on; error() is read only
    // when there is no value.
    auto parsed = wav::parse(bytes);
    EXPECT_TRUE(parsed) << wav << ": " << (parsed ? "" : parsed.error());
    return parsed ? std::move(*parsed) : wav::Parsed{};
  }

  // The frames of a WAV file in TNC2 text.
  std::vector<std::string> decode(const fs::path& wav, const ModeParams& mode, Effort effort = Effort::normal) {
    std::vector<std::string> out;
    const auto audio = read(wav);
    for (const auto& f : receive(audio.samples, audio.rate, mode, effort)) out.push_back(text(f));
    return out;
  }

  // gen_packets keeps each line's newline as the last info byte.
  static std::string text(const ReceivedFrame& f) {
    // A frame that cannot be formatted becomes "?", which matches no message but still counts in
    // the number of frames. The suffix "<0x0a>" removed below is 6 characters long.
    std::string t = tnc2::format(f.bytes).value_or("?");
    return t.ends_with("<0x0a>") ? t.substr(0, t.size() - 6) : t;
  }

  fs::path write_messages() {
    const fs::path messages = dir_ / "messages.txt";
    std::ofstream out(messages);
    for (const auto& m : kMessages) out << m << "\n";
    return messages;
  }

  // Takes the number in front of the last " packets decoded in ", or -1 when that text is missing.
  // With "x\n37 packets decoded in", at is 4 and start is 1, the newline, so substr(2, 2) gives
  // "37". If the digits open the output, start is npos; start + 1 then wraps to 0 and the length
  // comes out as at.
  int atest_count(const fs::path& wav, int baud) {
    const std::string out = run_peer(fmt::format("atest -B {} '{}'", baud, wav.string()));
    const auto at = out.rfind(" packets decoded in ");
    if (at == std::string::npos) return -1;
    const auto start = out.find_last_not_of("0123456789", at - 1);
    return std::stoi(out.substr(start + 1, at - start - 1));
  }

  fs::path dir_;
};


TEST_F(Peers, CleanFilesDecodeEveryFrame) {
  const fs::path messages = write_messages();
  struct Case {
    int rate;
    int baud;
    int fx25;
  } cases[] = {
      {48000, 1200, 0}, {44100, 1200, 0}, {8000, 1200, 0}, {48000, 300, 0}, {44100, 300, 0},
      {8000, 300, 0},   {44100, 1200, 16}, {44100, 1200, 32}, {48000, 1200, 64},
  };
  for (const auto& c : cases) {
    const fs::path wav = dir_ / fmt::format("clean-{}-{}-{}.wav", c.rate, c.baud, c.fx25);
    // The 300 baud files need their tones named, 1600 and 1800 Hz, to match what kHf300 listens
    // for.
    const std::string tones = c.baud == 300 ? "-m 1600 -s 1800" : "";
    const std::string fx = c.fx25 ? fmt::format("-X {}", c.fx25) : "";
    run_peer(fmt::format("gen_packets -r {} -b {} {} {} -o '{}' '{}'", c.rate, c.baud, tones, fx, wav.string(), messages.string()));
    auto got = decode(wav, c.baud == 300 ? kHf300 : kVhf1200);
    // The set shows that each message was heard; the size check on the list below shows that
    // nothing was heard twice or in addition.
    std::set<std::string> found(got.begin(), got.end());
    for (const auto& m : kMessages) EXPECT_TRUE(found.count(m)) << m << " in " << wav.filename();
    EXPECT_EQ(got.size(), kMessages.size()) << wav.filename();
  }
}

// Dire Wolf's FX.25 blocks, each frame hit by a 10 ms noise burst that neither the plain copy
// nor bit repair survives: Reed-Solomon must put them right, shortened codes included.
TEST_F(Peers, Fx25BlocksFromDireWolfAreCorrected) {
  const fs::path messages = write_messages();
  for (int check : {16, 32, 64}) {
    const fs::path wav = dir_ / fmt::format("fx25-{}.wav", check);
    run_peer(fmt::format("gen_packets -r 48000 -X {} -o '{}' '{}'", check, wav.string(), messages.string()));
    auto audio = read(wav);
    // Seeded anew for each check byte count, so the three files get the same noise sequence.
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> loud(-1.0f, 1.0f);
    // Replaces samples 12001 to 12480 of each 24000, which is 480 samples or 10 ms in every half
    // second at 48000 Hz.
    for (std::size_t i = 0; i < audio.samples.size(); ++i)
      if (i % 24000 > 12000 && i % 24000 <= 12480) audio.samples[i] = loud(rng);
    std::set<std::string> found;
    int shortened = 0;
    for (const auto& f : receive(audio.samples, audio.rate, kVhf1200)) {
      found.insert(text(f));
      // Counts frames from shortened codes that really needed correction. The pointer is tested
      // first because a frame received as plain AX.25 has no code.
      if (f.fx25 && f.fx25->n < 255 && f.corrected > 0) ++shortened;
    }
    for (const auto& m : kMessages) EXPECT_TRUE(found.count(m)) << m << " with " << check << " check bytes";
    EXPECT_GE(shortened, 2) << check << " check bytes";
  }
}

// gen_packets -n: the built-in frame with more noise each time.
TEST_F(Peers, NoisySeriesAtLeastAsManyAsAtest) {
  struct Case {
    int rate;
    int baud;
    int frames;
  } cases[] = {{44100, 1200, 40}, {48000, 1200, 40}, {8000, 1200, 40}, {22050, 300, 12}};
  for (const auto& c : cases) {
    const fs::path wav = dir_ / fmt::format("noisy-{}-{}.wav", c.rate, c.baud);
    run_peer(fmt::format("gen_packets -r {} -B {} -n {} -o '{}'", c.rate, c.baud, c.frames, wav.string()));
    const int theirs = atest_count(wav, c.baud);
    // Must come before the comparison: with -1 or 0 from atest, any result of ours would pass.
    ASSERT_GT(theirs, 0) << wav.filename();
    const auto ours = decode(wav, c.baud == 300 ? kHf300 : kVhf1200);
    EXPECT_GE(static_cast<int>(ours.size()), theirs) << wav.filename();
    EXPECT_LT(theirs, c.frames) << "the series should be hard enough to lose frames";
    // Frames with another header would be false decodes, which must not help to reach the peer's
    // count.
    for (const auto& f : ours) EXPECT_TRUE(f.starts_with("WB2OSZ-15>TEST:")) << f;
  }
}

}  // namespace
}  // namespace afsk_modem
