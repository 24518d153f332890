// The whole modem on ALSA's own file PCMs (a private configuration through ALSA_CONFIG_PATH):
// Dire Wolf's gen_packets audio read by the capture device reaches the page as one
// "modem-data" per packet, and a write played to the output file is decoded by Dire Wolf's
// atest.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "afsk_modem/kiss.hpp"
#include "afsk_modem/tnc2.hpp"
#include "afsk_modem/tnc2_parse.hpp"
#include "alsa_config.hpp"
#include "command.hpp"
#include "common/base64.hpp"
#include "modem/commands.hpp"
#include "modem_fixture.hpp"
#include "runtime/runtime.hpp"
#include "wav/wav.hpp"

namespace modem::test {
namespace {

namespace fs = std::filesystem;

const fs::path& folder() { return audio::test::AlsaConfig::folder(); }

// The input file is read from its start whenever the input opens; the output passes through
// keep_sound, which drops the endless silence of an unpaced device.
const auto* const kConfig = ::testing::AddGlobalTestEnvironment(new audio::test::AlsaConfig(R"(
pcm.radio_in {
  type file
  slave.pcm { type null }
  file "/dev/null"
  infile "{dir}/in.raw"
  format "raw"
  hint { show on description "Radio Input" }
}
pcm.radio_out {
  type file
  slave.pcm { type null }
  file "| )" KEEP_SOUND R"( {dir}/out.raw"
  format "raw"
  hint { show on description "Radio Output" }
}
)",
                                                                                            {"in.raw"}));

std::vector<std::uint8_t> file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

class AlsaChain : public ModemTest {
 protected:
  void SetUp() override {
    if (std::system("command -v gen_packets >/dev/null && command -v atest >/dev/null") != 0)
      GTEST_SKIP() << "Dire Wolf's gen_packets and atest are not installed";
    sound.reset();
  }

  std::shared_ptr<ModemManager> alsa_registry() { return registry(Outside{.audio = audio::default_host()}); }

  std::expected<Started, std::string> start_on(const std::shared_ptr<ModemManager>& modems) {
    auto options =
        read_start_options(nlohmann::json::parse(R"({"inputId": "alsa:radio_in", "outputId": "alsa:radio_out"})"));
    return start(modems, *options, events.sink(), modems->generation());
  }

  // Stops the modem and waits until its receive thread has taken every queued block.
  void stop_and_drain(ModemManager& modems, std::uint32_t id) {
    std::weak_ptr<ModemHandle> handle = *modems.get(id);
    stop(modems, id);
    for (int i = 0; i < 60000 && !handle.expired(); ++i) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(handle.expired()) << "the receive thread never ended";
  }

  // gen_packets audio of `lines` as the input device's file: stereo 16-bit at 48000 Hz.
  void input_of(const std::vector<std::string>& lines, const std::string& options) {
    {
      std::ofstream text(folder() / "frames.txt");
      for (const auto& l : lines) text << l << "\n";
    }
    const auto wav = folder() / "in.wav";
    const auto made = test_support::run_command(
        fmt::format("gen_packets -r 48000 {} -o '{}' '{}'", options, wav.string(), (folder() / "frames.txt").string()));
    ASSERT_EQ(made.status, 0) << made.text;
    auto parsed = wav::parse(file_bytes(wav));
    ASSERT_TRUE(parsed) << parsed.error();
    // The capture keeps 256 blocks of 25 ms while the modem catches up with the unpaced file.
    ASSERT_LT(parsed->samples.size(), 48000u * 6) << "too long for the sample queue";
    std::vector<std::int16_t> frames;
    for (float s : parsed->samples) {
      const auto v = static_cast<std::int16_t>(std::lround(s * 32768.0f));
      frames.insert(frames.end(), {v, v});
    }
    std::ofstream(folder() / "in.raw", std::ios::binary)
        .write(reinterpret_cast<const char*>(frames.data()), static_cast<std::streamsize>(frames.size() * 2));
  }

  // The TNC2 text of every "modem-data" event.
  std::multiset<std::string> heard() {
    std::multiset<std::string> out;
    for (const auto& e : events.starting("data ")) {
      const auto kiss = common::base64_decode(e.substr(e.rfind(' ') + 1));
      EXPECT_TRUE(kiss);
      afsk_modem::kiss::Deframer deframer;
      for (const auto& frame : deframer.push(*kiss)) {
        EXPECT_EQ(frame.command, afsk_modem::kiss::kData);
        out.insert(afsk_modem::tnc2::format(frame.payload).value_or("not AX.25"));
      }
    }
    return out;
  }
};

TEST_F(AlsaChain, OneEventPerPacketOfTheInput) {
  const std::vector<std::string> lines = {"N0CALL-1>APRS,WIDE1-1:!4237.14N/07120.83W#first",
                                          "K1ABC>APRS:>second, a status", "VE3XYZ-9>APK102:third"};
  struct Case {
    std::string gen_packets;
    std::string what;
  } cases[] = {{"", "plain AX.25"}, {"-X 16", "FX.25, whose plain copy is the same frame"}};
  for (const auto& c : cases) {
    auto modems = alsa_registry();
    input_of(lines, c.gen_packets);
    auto started = start_on(modems);
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(started->opened.input_name, "Radio Input");
    ASSERT_TRUE(events.wait(fmt::format("data {} ", started->id), lines.size())) << c.what;
    stop_and_drain(*modems, started->id);
    std::multiset<std::string> expected;
    for (const auto& l : lines) expected.insert(l + "<0x0a>");  // gen_packets keeps each line's end
    EXPECT_EQ(heard(), expected) << c.what;
    events = PageEvents();
  }
}

TEST_F(AlsaChain, AWriteComesOutDecodable) {
  std::ofstream(folder() / "in.raw", std::ios::trunc);
  auto modems = alsa_registry();
  auto started = start_on(modems);
  ASSERT_TRUE(started) << started.error();
  auto frame = afsk_modem::tnc2::parse("N0CALL-7>APRS,WIDE1-1:written by the modem");
  ASSERT_TRUE(frame);
  // P = 255 sends at once: the unpaced output must not play long.
  std::vector<std::uint8_t> kiss{0xC0, 0x02, 0xFF, 0xC0};
  const auto data = afsk_modem::kiss::data_frame(*frame);
  kiss.insert(kiss.end(), data.begin(), data.end());
  auto sent = runtime::block_on(modem_write(*modems, started->id, common::base64_encode(kiss)), 60s);
  ASSERT_TRUE(sent);
  ASSERT_TRUE(*sent) << sent->error();
  stop_and_drain(*modems, started->id);

  // The output file is complete once the link has closed it: closing waits for keep_sound.
  ASSERT_TRUE(events.wait("closed"));
  const auto raw = file_bytes(folder() / "out.raw");
  ASSERT_GT(raw.size(), 48000u * 4 / 2) << "half a second of flags at least";
  const auto wav = folder() / "out.wav";
  {
    auto writer = wav::WavWriter::create(wav, 48000);
    ASSERT_TRUE(writer);
    std::vector<std::int16_t> left;
    for (std::size_t i = 0; i + 4 <= raw.size(); i += 4)
      left.push_back(static_cast<std::int16_t>(raw[i] | raw[i + 1] << 8));
    ASSERT_TRUE(writer->write(std::span<const std::int16_t>(left)));
    ASSERT_TRUE(writer->finish());
  }
  const auto decoded = test_support::run_command(fmt::format("atest -B 1200 '{}'", wav.string()));
  EXPECT_NE(decoded.text.find("N0CALL-7>APRS,WIDE1-1:written by the modem"), std::string::npos) << decoded.text;
  EXPECT_NE(decoded.text.find("1 packets decoded"), std::string::npos) << decoded.text;
}

}  // namespace
}  // namespace modem::test
