// SSTV listening on the shared input, fed by a fake sound input that streams the project's own
// transmitter sound: the whole run from the note to the saved picture, statistics, locking,
// restarts, bad tables, refused rates and a failing input.

#include <png.h>

#include <chrono>
#include <future>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "listener.hpp"
#include "sstv/folders.hpp"

namespace sstv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using sstv_test::joined;
using sstv_test::Listener;
using sstv_test::silence;
using sstv_test::transmission;

// Runs SstvManager from a fake input to its events, statistics and saved files. A test starts
// listening, streams sound into a capture by its index, then waits for an event or a statistic,
// because the decoding goes on in another thread. Capture 0 comes from the first start and capture
// 1 from a restart. Saved pictures are found through the address in the finished event and decoded
// by read_png. The last test builds its own manager, to shorten the stop's bound and hold up one
// event.
std::vector<std::uint32_t> read_png(const fs::path& path, std::uint32_t& width, std::uint32_t& height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  // A failure returns no pixels and leaves width and height as the caller set them.
  if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
  // On a little-endian machine these bytes read as 0xAARRGGBB, one value for each pixel, the form
  // the sent picture is compared in.
  image.format = PNG_FORMAT_BGRA;
  // Widening the width first keeps the product from being computed in 32 bits.
  std::vector<std::uint32_t> pixels(std::size_t{image.width} * image.height);
  // A row stride of 0 means rows packed without gaps, which is what the buffer's size allows for.
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
  width = image.width;
  height = image.height;
  return pixels;
}

bool finish_is(const json& payload, const char* finish) { return payload["finish"] == finish; }

TEST(Listening, APictureFromTheAirToItsFile) {
  Listener l;
  l.opener.set_label("USB Audio CODEC");
  auto route = l.start();
  ASSERT_TRUE(route) << route.error();
  EXPECT_EQ(*route, "microphone");
  l.stream(0, joined({silence(1), transmission("Robot 36"), silence(2)}));

  auto finished = l.events.first("sstv-finished");
  ASSERT_TRUE(finished);
  const auto names = l.events.names();
  ASSERT_GE(names.size(), 4u);
  EXPECT_EQ(names[0], "sstv-note");
  EXPECT_EQ(l.events.payloads("sstv-note")[0]["text"], "SSTV listening on \"USB Audio CODEC\" (48000 Hz)");
  EXPECT_EQ(names[1], "sstv-started");
  EXPECT_EQ(names[2], "sstv-progress");
  EXPECT_EQ(names.back(), "sstv-finished");

  const json started = l.events.payloads("sstv-started")[0];
  EXPECT_EQ(started["mode"], "Robot 36");
  EXPECT_EQ(started["fromVis"], true);
  EXPECT_EQ((*finished)["finish"], "complete");
  EXPECT_EQ((*finished)["linesDone"], 240);
  // The address announced at the start has to be the one the file ends up with.
  EXPECT_EQ((*finished)["uri"], started["picture"]);

  // The saved picture is the one sent, within the receiver's own bound for a clean path.
  auto path = Folders::resolve(l.dir.path(), (*finished)["uri"].get<std::string>());
  ASSERT_TRUE(path);
  std::uint32_t width = 0, height = 0;
  auto pixels = read_png(*path, width, height);
  EXPECT_EQ(width, 320u);
  EXPECT_EQ(height, 240u);
  const auto sent = sstv_test::picture_of(sstv_modem::testing::mode("Robot 36"));
  EXPECT_LT(sstv_modem::testing::mean_error(pixels, sent, 320, 240), 6.0);
  EXPECT_TRUE(fs::is_empty(l.dir / "sstv-live")) << "no preview is left";
  // Nothing was lost on the way in, so the picture was decoded from the whole sound.
  EXPECT_EQ(l.stats()["droppedChunks"], 0);

  l.sstv->stop_listening();
  EXPECT_TRUE(l.opener.stopped(0));
  EXPECT_EQ(l.stats()["listening"], false);
}

TEST(Listening, Statistics) {
  Listener l;
  // Compared as text, so the order of the keys counts as well as their values before a first
  // start.
  EXPECT_EQ(l.stats().dump(),
            R"({"listening":false,"source":"","level":0.0,"receiving":false,"mode":"","linesDone":0,"height":0,)"
            R"("inputRoute":0,"droppedChunks":0})");

  auto route = l.start({.via_channel = true});
  ASSERT_TRUE(route) << route.error();
  EXPECT_EQ(*route, "audio-channel");
  EXPECT_EQ(l.stats()["source"], "audio-channel");
  EXPECT_EQ(l.stats()["receiving"], false);

  // A full-scale sine has an RMS level of 1/sqrt(2).
  std::vector<float> sine(sstv_test::kBlock);
  // At 48000 Hz a 1000 Hz cycle is 48 samples, so the 24000 samples hold exactly 500 cycles and
  // the RMS is not skewed by a part of one.
  for (std::size_t i = 0; i < sine.size(); ++i) sine[i] = static_cast<float>(std::sin(2 * 3.14159265358979 * 1000 * i / 48000.0));
  l.stream(0, sine);
  // 0.5 lies between silence and the expected 0.7071, so the wait ends once the tone has been
  // measured; the exact value is checked next.
  ASSERT_TRUE(l.wait_stats([](const nlohmann::ordered_json& s) { return s["level"] > 0.5; }));
  EXPECT_NEAR(l.stats()["level"].get<double>(), 0.7071, 0.001);
  l.stream(0, silence(0.5));
  ASSERT_TRUE(l.wait_stats([](const nlohmann::ordered_json& s) { return s["level"] == 0; }));

  // While a picture comes in.
  l.stream(0, sstv_test::first(transmission("Robot 36"), 0.5));
  ASSERT_TRUE(l.wait_stats([](const nlohmann::ordered_json& s) { return s["linesDone"] >= 60; }));
  // One snapshot serves all the checks, since the values may change between two calls.
  const nlohmann::ordered_json s = l.stats();
  std::vector<std::string> keys;
  for (const auto& [key, value] : s.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"listening", "source", "level", "receiving", "mode", "linesDone", "height",
                                            "inputRoute", "droppedChunks"}));
  EXPECT_EQ(s["listening"], true);
  EXPECT_EQ(s["receiving"], true);
  EXPECT_EQ(s["mode"], "Robot 36");
  EXPECT_EQ(s["height"], 240);
  EXPECT_EQ(s["inputRoute"], 0);
}

TEST(Listening, ALockAppliesFromTheNextPicture) {
  Listener l;
  // The lock wins over the mode sent: a Robot 36 transmission is taken as Robot 72.
  ASSERT_TRUE(l.start({.locked_mode = "Robot 72"}));
  // The locked picture ends when its syncs have been missing for 10 s.
  l.stream(0, joined({silence(1), transmission("Robot 36"), silence(12)}));
  auto first = l.events.first("sstv-finished");
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["mode"], "Robot 72");

  l.sstv->set_locked_mode("");
  l.stream(0, joined({transmission("Robot 36"), silence(2)}));
  // The log still holds the Robot 72 picture, so the search has to name the mode or it would
  // return that one again.
  auto second = l.events.first("sstv-finished", [](const json& p) { return p["mode"] == "Robot 36"; });
  ASSERT_TRUE(second);
  EXPECT_EQ((*second)["finish"], "complete");
}

TEST(Listening, ANameNoModeHasLocksNothing) {
  Listener l;
  // An unknown name is not an error: listening starts, and the mode is recognised from the sound
  // as without a lock.
  ASSERT_TRUE(l.start({.locked_mode = "Robot 99"}));
  l.stream(0, joined({silence(1), transmission("Robot 36"), silence(2)}));
  auto finished = l.events.first("sstv-finished");
  ASSERT_TRUE(finished);
  EXPECT_EQ((*finished)["mode"], "Robot 36");
}

TEST(Listening, ARestartInterruptsThePictureAndLeavesOneListener) {
  Listener l;
  ASSERT_TRUE(l.start());
  l.stream(0, sstv_test::first(joined({silence(1), transmission("Robot 36")}), 0.6));
  // 100 lines are well past the 16 a picture needs to be saved, so the interrupted one below has
  // to have an address.
  ASSERT_TRUE(l.wait_stats([](const nlohmann::ordered_json& s) { return s["linesDone"] >= 100; }));

  ASSERT_TRUE(l.start());
  // The first listening had ended, its picture saved as interrupted, before the second began.
  const auto names = l.events.names();
  const auto finished = std::find(names.begin(), names.end(), "sstv-finished");
  ASSERT_NE(finished, names.end());
  EXPECT_EQ(std::count(names.begin(), names.end(), "sstv-note"), 2);
  // With two notes in all and the finished event between them, the second note being last shows
  // that the old listening ended before the new one reported itself.
  EXPECT_EQ(names.back(), "sstv-note");
  EXPECT_EQ(l.events.payloads("sstv-finished")[0]["finish"], "interrupted");
  EXPECT_NE(l.events.payloads("sstv-finished")[0]["uri"], "");
  EXPECT_TRUE(l.opener.stopped(0));
  // Has to hold before going on, because the next sound is streamed into the second capture.
  ASSERT_EQ(l.opener.opens(), 2u);

  // The new listener alone hears the next picture.
  l.stream(1, joined({transmission("Robot 36"), silence(2)}));
  // Asks for a complete picture, since the interrupted one is already in the log and would be
  // found first.
  ASSERT_TRUE(l.events.first("sstv-finished", [](const json& p) { return finish_is(p, "complete"); }));
  // One for each picture; a first listener still running would have added a third.
  EXPECT_EQ(l.events.payloads("sstv-started").size(), 2u);
  EXPECT_EQ(l.events.payloads("sstv-finished").size(), 2u);
}

TEST(Listening, BadModeTablesLeaveARunningListeningAlone) {
  Listener l;
  ASSERT_TRUE(l.start());
  // The text is cut off before its closing brace. The tables are checked before the running
  // listening is touched or a device opened, so the old capture goes on and the open count stays
  // at 1.
  auto refused = l.start({.modes_json = "{\"modes\": 5"});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("The SSTV mode tables could not be read: ")) << refused.error();
  EXPECT_EQ(l.stats()["listening"], true);
  EXPECT_FALSE(l.opener.stopped(0));
  EXPECT_EQ(l.opener.opens(), 1u);
  l.stream(0, joined({silence(1), transmission("Robot 36"), silence(2)}));
  EXPECT_TRUE(l.events.first("sstv-finished"));
}

TEST(Listening, InputsThatCannotBeListenedTo) {
  struct Case {
    const char* what;
    // Without an error the fake device opens, and it is the rate that gets refused.
    std::optional<std::string> error;
    std::uint32_t rate;
    std::string expected;
  };
  const Case cases[] = {
      {"the device does not open", "the sound devices did not open in time", 48000,
       "Could not listen for SSTV: the sound devices did not open in time"},
      {"too slow a rate", std::nullopt, 4000, "Could not listen for SSTV: sample rate 4000 Hz is outside 8000..192000 Hz"},
      {"too fast a rate", std::nullopt, 384000,
       "Could not listen for SSTV: sample rate 384000 Hz is outside 8000..192000 Hz"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Listener l;
    l.opener.set_error(c.error);
    l.opener.set_rate(c.rate);
    auto refused = l.start();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), c.expected);
    EXPECT_EQ(l.stats()["listening"], false);
    // When the device itself does not open there may be no capture 0 to ask about.
    if (l.opener.opens() > 0) {
      EXPECT_TRUE(l.opener.stopped(0)) << "a capture opened for nothing is stopped again";
    }
    EXPECT_TRUE(l.events.payloads("sstv-note").empty());
  }
}

TEST(Listening, SharedWithCw) {
  Listener l;
  // CW opens the device first; SSTV then asks for the same id and joins that capture, so the open
  // count stays at 1. The note shows the opened device's own label, not the name asked for.
  auto cw = l.input->join("cw", "hw:1", "Radio", [](std::string) {});
  ASSERT_TRUE(cw);
  ASSERT_TRUE(l.start({.input_id = "hw:1", .input_name = "Radio"}));
  EXPECT_EQ(l.opener.opens(), 1u);
  EXPECT_EQ(l.events.payloads("sstv-note")[0]["text"], "SSTV listening on \"Fake Input\" (48000 Hz), shared with CW");
}

TEST(Listening, AnInputThatFailsMidPicture) {
  Listener l;
  ASSERT_TRUE(l.start());
  l.stream(0, sstv_test::first(joined({silence(1), transmission("Robot 36")}), 0.6));
  ASSERT_TRUE(l.wait_stats([](const nlohmann::ordered_json& s) { return s["linesDone"] >= 100; }));
  l.opener.fail(0, "the sound input \"Fake Input\" stopped: unplugged");

  // Checked without waiting: listening has to be off by the time the failure has been delivered,
  // while the events below may still be on their way.
  EXPECT_EQ(l.stats()["listening"], false);
  auto stopped = l.events.first("sstv-stopped");
  ASSERT_TRUE(stopped);
  EXPECT_EQ(*stopped, (json{{"reason", "the sound input \"Fake Input\" stopped: unplugged"}}));
  auto finished = l.events.first("sstv-finished");
  ASSERT_TRUE(finished);
  EXPECT_EQ((*finished)["finish"], "interrupted");
  // Nothing is left to stop.
  l.sstv->stop_listening();
  // Stopping after the failure must not report the end a second time.
  EXPECT_EQ(l.events.payloads("sstv-stopped").size(), 1u);
}

TEST(Listening, StoppingWhatDoesNotRun) {
  Listener l;
  l.sstv->stop_listening();
  // A lock set while nothing runs is accepted without an event or an error.
  l.sstv->set_locked_mode("Robot 36");
  EXPECT_TRUE(l.events.all().empty());
  EXPECT_EQ(l.stats()["listening"], false);
}

TEST(Listening, TheRecordingAroundAPicture) {
  Listener l;
  ASSERT_TRUE(l.start({.record = true}));
  // Twelve seconds of silence outlast the ten recorded after the picture, so the recording
  // finishes by itself without a stop.
  l.stream(0, joined({silence(3), transmission("Robot 36"), silence(12)}));
  auto recording = l.events.first("sstv-recording");
  ASSERT_TRUE(recording);
  const json finished = l.events.payloads("sstv-finished").at(0);
  EXPECT_EQ((*recording)["picture"], finished["uri"]);
  std::string wav_address = finished["uri"];
  // The recording shares the picture's base name, so swapping the last three letters, png for wav,
  // gives its address.
  wav_address.replace(wav_address.size() - 3, 3, "wav");
  EXPECT_EQ((*recording)["recording"], wav_address);

  auto path = Folders::resolve(l.dir.path(), wav_address);
  ASSERT_TRUE(path);
  const auto bytes = fs::file_size(*path);
  EXPECT_EQ((*recording)["bytes"], static_cast<double>(bytes));
  // The header takes 44 bytes and each sample 2, at 12000 a second: 1176044 bytes would be 588000
  // samples, or 49 s.
  EXPECT_DOUBLE_EQ((*recording)["seconds"].get<double>(), static_cast<double>(bytes - 44) / 2 / 12000);
  auto samples = sstv_test::read_samples(*path);
  EXPECT_EQ(samples.size(), (bytes - 44) / 2) << "the header is in place";
  // Three seconds before the picture, the picture, ten seconds after.
  EXPECT_GT((*recording)["seconds"].get<double>(), 36 + 10);
  EXPECT_LT((*recording)["seconds"].get<double>(), 3 + 38 + 10);
}

// A listening thread stuck in its last steps (a file system that hangs) holds a stop up only
// for the stop's bound, then ends by itself.
TEST(Listening, AStopWaitsForAStuckThreadOnlySoLong) {
  test_support::ScratchDir dir;
  test_support::FakeOpener opener;
  auto input = std::make_shared<listen_input::ListenInput>(opener.opener());
  // The bound is cut to 100 ms so that the test does not have to sit out the usual one.
  auto manager = std::make_shared<SstvManager>(dir.path(), input, nullptr, ListenLimits{std::chrono::milliseconds(100)});
  auto gate = std::make_shared<std::promise<void>>();
  // A shared future can be copied into the emitter's function and waited on from the listening
  // thread, which a plain future does not allow.
  std::shared_future<void> opened = gate->get_future().share();
  test_support::EventLog events;
  common::EventSink recorded = events.sink();
  auto emitter = common::family_emitter("sstv", [opened, recorded](std::string_view name, const nlohmann::ordered_json& payload) {
    // Waits before recording, so the event stays out of the log until the gate opens; other events
    // pass straight through.
    if (name == "sstv-finished") opened.wait();
    recorded(name, payload);
  });
  ASSERT_TRUE(manager->start_listening({.modes_json = sstv_test::modes_json()}, emitter));
  ASSERT_TRUE(opener.stream(0, sstv_test::first(joined({silence(1), transmission("Robot 36")}), 0.6), sstv_test::kBlock));
  // A progress event shows that a picture is under way, so the stop has one to finish and runs
  // into the gate.
  ASSERT_TRUE(events.first("sstv-progress"));

  // Stopping in another thread lets the test measure the wait; 60 s is far above the bound of 100
  // ms, to allow for a slow machine.
  auto stopped = std::async(std::launch::async, [&] { manager->stop_listening(); });
  EXPECT_EQ(stopped.wait_for(60s), std::future_status::ready);
  // The manager already reports that it is not listening, although the old thread is still held at
  // the gate.
  EXPECT_EQ(manager->listening_stats()["listening"], false);
  EXPECT_TRUE(events.payloads("sstv-finished").empty());
  gate->set_value();
  // Waiting for the event also keeps the log alive until the released thread has written to it.
  EXPECT_TRUE(events.first("sstv-finished"));
}

}  // namespace
}  // namespace sstv
