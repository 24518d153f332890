// A running modem on fake sound devices: how it ends (stop, a failing device, a thread that
// hangs while closing), what its statistics say, captures of its input, and writes.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "afsk_modem/kiss.hpp"
#include "common/base64.hpp"
#include "modem/commands.hpp"
#include "modem_fixture.hpp"
#include "runtime/runtime.hpp"
#include "scratch_dir.hpp"
#include "shell/app.hpp"
#include "wav/wav.hpp"

namespace modem::test {
namespace {

namespace fs = std::filesystem;

// Adds nothing to ModemTest; it gives these tests a suite name apart from the capture tests, which
// need an app and a data folder.
class Lifecycle : public ModemTest {};

// N0CALL>APRS:hi
const std::vector<std::uint8_t> kFrame{0x82, 0xA0, 0xA4, 0xA6, 0x40, 0x40, 0x60, 0x9C, 0x60,
                                       0x86, 0x82, 0x98, 0x98, 0x61, 0x03, 0xF0, 'h',  'i'};

// The second stop finds the modem already gone and must be harmless: one note and one close event,
// with null as the reason because the end was asked for.
TEST_F(Lifecycle, StoppingTwiceEndsItOnce) {
  auto modems = registry();
  auto started = start_with(modems, "{}");
  ASSERT_TRUE(started) << started.error();
  stop(*modems, started->id);
  stop(*modems, started->id);
  ASSERT_TRUE(events.wait("closed"));
  EXPECT_EQ(events.starting("note modem stopped"), (std::vector<std::string>{"note modem stopped"}));
  EXPECT_EQ(events.starting("closed"), (std::vector<std::string>{"closed 1 null"}));
  auto gone = modems->get(1);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "the audio modem is not running");
  // Waited for rather than read once, so the check does not depend on the streams being dropped
  // before the close event arrives.
  EXPECT_TRUE(sound->wait_for([&] { return sound->open_streams() == 0; }));
}

TEST_F(Lifecycle, AFailingDeviceEndsTheModemWithItsReason) {
  auto modems = registry();
  auto started = start_with(modems, "{}");
  ASSERT_TRUE(started) << started.error();
  // The failure is reported to both streams, and whichever is handled first names the reason. The
  // test therefore accepts the input's or the output's text, then holds the note to the same one.
  sound->report(audio::ErrorKind::failed, "device unplugged");
  ASSERT_TRUE(events.wait("closed"));
  const auto closed = events.starting("closed");
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_TRUE(closed[0] == "closed 1 the sound input \"Radio\" stopped: device unplugged" ||
              closed[0] == "closed 1 the sound output \"Radio\" stopped: device unplugged")
      << closed[0];
  // "closed 1 " is 9 characters long, so substr(9) leaves the bare reason, which the note must
  // repeat word for word.
  EXPECT_EQ(events.starting("note modem stopped: "),
            (std::vector<std::string>{"note modem stopped: " + closed[0].substr(9)}));
  EXPECT_FALSE(modems->get(1));
  stop(*modems, 1);
  EXPECT_EQ(events.starting("closed").size(), 1u) << "a later stop does nothing";
}

// Waits the 3 s a stop gives a modem.
TEST_F(Lifecycle, AStopReturnsAfterThreeSecondsWhenTheAudioThreadHangs) {
  auto modems = registry();
  auto started = start_with(modems, "{}");
  ASSERT_TRUE(started) << started.error();
  // Set after the start, so the streams open normally and the hang comes when the audio thread
  // lets go of them.
  sound->hang_drops();
  const auto before = std::chrono::steady_clock::now();
  stop(*modems, started->id);
  const auto waited = std::chrono::steady_clock::now() - before;
  // The lower bound leaves 100 ms of slack under the 3 s limit. The upper one is wide so that a
  // busy machine does not fail the test, yet it still catches a stop that waits without limit.
  EXPECT_GE(waited, 2900ms);
  EXPECT_LT(waited, 60s);
  // The close event belongs to the end of the audio thread, not to the return of stop(), so it
  // must not have been sent while the thread hangs.
  EXPECT_TRUE(events.starting("closed").empty());
  sound->release_drops();
  ASSERT_TRUE(events.wait("closed 1 null")) << "the hung thread still reports its end when it finishes";
}

TEST_F(Lifecycle, StatisticsOfARunningModemAndOfNone) {
  auto modems = registry();
  // Asking about an id that does not run is not an error: it gives the full set of fields with
  // zero or empty values. Comparing the dumped text pins the order of the fields as well as their
  // values.
  EXPECT_EQ(modem_stats(*modems, 9).dump(),
            R"({"running":false,"signalLevel":0,"framesDecoded":0,"fcsErrors":0,"framesRepaired":0,"modemMode":"",)"
            R"("lastOffsetHz":null,"framesFx25Corrected":0,"framesFx25":0,"fx25CheckBytes":0,"channelBusy":false,)"
            R"("transmitting":false,"burstsSent":0,"overruns":0,"capturing":false,"inputName":"","outputName":"",)"
            R"("underruns":0})");
  auto started = start_with(modems, R"({"modemMode": "hf300", "fx25CheckBytes": 16})");
  ASSERT_TRUE(started) << started.error();
  auto stats = modem_stats(*modems, started->id);
  // The running modem must give the same keys in the same order as the empty answer above, so a
  // reader can treat both alike.
  std::vector<std::string> keys;
  for (const auto& [key, value] : stats.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"running", "signalLevel", "framesDecoded", "fcsErrors", "framesRepaired",
                                            "modemMode", "lastOffsetHz", "framesFx25Corrected", "framesFx25",
                                            "fx25CheckBytes", "channelBusy", "transmitting", "burstsSent", "overruns",
                                            "capturing", "inputName", "outputName", "underruns"}));
  EXPECT_EQ(stats["running"], true);
  EXPECT_EQ(stats["modemMode"], "hf300");
  EXPECT_EQ(stats["fx25CheckBytes"], 16);
  EXPECT_EQ(stats["inputName"], "Radio");
  // Nothing has been decoded yet, so there is no offset to give; null keeps that apart from a
  // measured offset of 0.
  EXPECT_EQ(stats["lastOffsetHz"], nullptr);
}

// The sound system reports underruns (ALSA's -EPIPE on playback). One inside a burst put
// silence into what was on the air, so the page sees it counted; an idle output's let silence
// follow silence, and capture overruns are not among them either.
TEST_F(Lifecycle, UnderrunsInsideABurstAreCountedInTheStatistics) {
  sound->underrun_after = 4800;  // the output runs dry a tenth of a second into the burst
  auto modems = registry();
  auto started = start_with(modems, "{}");
  ASSERT_TRUE(started) << started.error();
  sound->report(audio::ErrorKind::xrun, "underrun");  // on the input and on the idle output
  sound->report(audio::ErrorKind::xrun, "underrun");
  sound->report(audio::ErrorKind::realtime_refused, "no real time");
  // None of the three reports counts: the two underruns reached an input and an output with no
  // burst under way, and the third is another kind of error.
  EXPECT_EQ(modem_stats(*modems, started->id)["underruns"], 0);

  // There are two layers in the result: the outer one is empty if no answer came within 60 s, the
  // inner one is the write's own success or error. Both have to be checked before the count means
  // anything.
  auto sent = runtime::block_on(
      modem_write(*modems, started->id, common::base64_encode(afsk_modem::kiss::data_frame(kFrame))), 60s);
  ASSERT_TRUE(sent && *sent);
  EXPECT_EQ(modem_stats(*modems, started->id)["underruns"], 1);
  EXPECT_TRUE(modems->get(started->id)) << "an underrun never ends the modem";
}

// Adds what a capture needs to the modem fixture: an app whose data folder lies in a scratch
// directory, and an input that delivers a steady signal at a low rate.
class Capture : public ModemTest {
 protected:
  // The variable has to be set before the app is asked for its local data directory, or captures
  // would land in the real user's folder.
  Capture() {
    ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
    shell::Config config;
    config.identifier = "org.pellucor.test";
    app = shell::App::headless(std::move(config));
    auto folder = app->app_local_data_dir();
    fs::create_directories(*folder);
    // A small rate keeps 300 s of capture small.
    sound->devices_list[0].capture = {1, 8000, audio::SampleFormat::I16};
    // A constant non-zero level in one 16-bit channel. At 8000 frames a second, the longest
    // capture of 300 s is 4.8 MB of samples.
    sound->capture_script = [](std::size_t frames) { return std::vector<float>(frames, 0.25f); };
  }

  // Counts the samples, which equal frames because the input has one channel. The size check
  // expects a 44-byte header and 2 bytes a sample, so one second is 16044 bytes; leftovers of an
  // earlier, longer file would make it larger. A file that does not parse fails the test and
  // counts as 0.
  std::uint64_t frames_in(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    auto parsed = wav::parse(bytes);
    EXPECT_TRUE(parsed) << (parsed ? "" : parsed.error());
    EXPECT_EQ(bytes.size(), 44 + 2 * (parsed ? parsed->samples.size() : 0)) << "nothing after the samples";
    return parsed ? parsed->samples.size() : 0;
  }

  // A running modem whose capture is `file`, for `samples` samples; its id.
  std::uint32_t capturing_into(const std::shared_ptr<ModemManager>& modems, std::unique_ptr<CaptureFile> file,
                               std::uint64_t samples) {
    // The recording is put straight into the running modem, bypassing modem_capture, which is what
    // lets a test supply its own CaptureFile. The checks are EXPECT because gtest's ASSERT macros
    // cannot be used in a function that returns a value.
    auto started = start_with(modems, "{}");
    EXPECT_TRUE(started) << started.error();
    auto handle = modems->get(started->id);
    EXPECT_TRUE(handle);
    (void)(*handle)->recording.replace(Recording{std::move(file), samples});
    return started->id;
  }

  // Declared before the app, so it is destroyed after it and the folder outlasts the app that
  // points into it.
  test_support::ScratchDir data;
  std::unique_ptr<shell::App> app;
};

// The requested length is brought into the range 1 to 300 rather than refused: 0 records 1 s and
// 301 records 300 s.
TEST_F(Capture, SecondsAreKeptBetweenOneAndThreeHundred) {
  auto modems = registry();
  auto started = start_with(modems, "{}");
  ASSERT_TRUE(started) << started.error();
  struct Case {
    std::uint32_t seconds, recorded;
  } cases[] = {{0, 1}, {2, 2}, {301, 300}};
  // Events pile up over the loop, so each round waits for one more note than the last; waiting for
  // the first again would return at once with the earlier capture's note.
  std::size_t written = 0;
  for (const auto& c : cases) {
    // Without the stall a one-second capture from the fake input could be over before the
    // "capturing" check reads it.
    sound->stall(true);  // the capture cannot end before the look below
    auto path = modem_capture(*app, *modems, started->id, c.seconds);
    ASSERT_TRUE(path) << path.error();
    EXPECT_TRUE(path->ends_with("/org.pellucor.test/modem-capture.wav")) << *path;
    EXPECT_TRUE(modem_stats(*modems, started->id)["capturing"]);
    sound->stall(false);
    ASSERT_TRUE(events.wait("note recording written: ", ++written, 300s)) << c.seconds;
    EXPECT_EQ(events.starting("note recording written: ").back(),
              fmt::format("note recording written: {} ({} s)", *path, c.recorded));
    // The length is checked in the file as well as in the note: the case of 2 s must hold 16000
    // frames.
    EXPECT_EQ(frames_in(*path), 8000u * c.recorded) << c.seconds;
  }
  EXPECT_FALSE(modem_stats(*modems, started->id)["capturing"]);
  auto none = modem_capture(*app, *modems, 99, 1);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "the audio modem is not running");
}

TEST_F(Capture, ANewCaptureReplacesARunningOneWithoutItsBytes) {
  auto modems = registry();
  auto started = start_with(modems, "{}");
  ASSERT_TRUE(started) << started.error();
  // Long enough that it is still running when the second capture replaces it.
  auto path = modem_capture(*app, *modems, started->id, 300);
  ASSERT_TRUE(path) << path.error();
  // Far more than one second of audio in the first capture, and some still in its buffer.
  ASSERT_TRUE(sound->wait_for([&] { return fs::exists(*path) && fs::file_size(*path) > 64000; }));
  // Both captures use the same path. By now the first has written over 64000 bytes, about 4 s, so
  // if its file were not cut back, or its buffered samples were written late, the one-second
  // result would show them.
  auto again = modem_capture(*app, *modems, started->id, 1);
  ASSERT_TRUE(again) << again.error();
  ASSERT_TRUE(events.wait("note recording written: "));
  EXPECT_EQ(events.starting("note recording written: "),
            (std::vector<std::string>{fmt::format("note recording written: {} (1 s)", *path)}))
      << "the replaced capture sends no note";
  EXPECT_EQ(frames_in(*path), 8000u);
}

// A capture stand-in: its writes fail or pass as told, and finishing waits at a gate.
class GatedFile final : public CaptureFile {
 public:
  // The file itself is handed over to the modem, so what the test needs to see or change lives
  // here, jointly owned. Its fields are guarded by the mutex, and changes the other side waits for
  // are announced through `changed`.
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    // Set by finish() on its way in; the test waits for it to know the receiving thread has
    // arrived.
    bool finishing = false;
    // Set by the test to let finish() return. If it is set beforehand, finish() does not wait at
    // all.
    bool open = false;
    int finishes = 0;
  };

  GatedFile(std::shared_ptr<Shared> shared, std::optional<std::string> write_error)
      : shared_(std::move(shared)), write_error_(std::move(write_error)) {}

  // With an error text given, every write fails with it; otherwise the samples are dropped and the
  // write succeeds.
  std::expected<void, std::string> write(std::span<const float>) override {
    if (write_error_) return std::unexpected(*write_error_);
    return {};
  }
  // The arrival is announced before waiting, since the test opens the gate after seeing it. The
  // wait releases the mutex, which lets the test lock it to set `open`; the loop on the condition
  // covers spurious wake-ups.
  RecordingResult finish() override {
    std::unique_lock lock(shared_->mutex);
    ++shared_->finishes;
    shared_->finishing = true;
    shared_->changed.notify_all();
    shared_->changed.wait(lock, [&] { return shared_->open; });
    // The length of 1.0 s appears as "(1 s)" in the note. The path need not exist, as nothing
    // reads it back.
    return std::pair{fs::path("/slow/modem-capture.wav"), 1.0};
  }

 private:
  std::shared_ptr<Shared> shared_;
  std::optional<std::string> write_error_;
};

TEST_F(Capture, StatisticsDoNotWaitForACaptureBeingFinished) {
  auto modems = registry();
  auto shared = std::make_shared<GatedFile::Shared>();
  // One sample is enough to end the capture, so the first block of input sends the receive thread
  // into finish().
  const auto id = capturing_into(modems, std::make_unique<GatedFile>(shared, std::nullopt), 1);
  {
    std::unique_lock lock(shared->mutex);
    ASSERT_TRUE(shared->changed.wait_for(lock, 60s, [&] { return shared->finishing; }));
  }
  // The receive thread is inside the slow finish now; the statistics answer all the same.
  auto stats = std::async(std::launch::async, [&] { return modem_stats(*modems, id); });
  // Just stored for now. The gate has to be opened before the check, because leaving early with it
  // closed would block in the destructor of the future if modem_stats were waiting for the finish.
  const bool answered = stats.wait_for(60s) == std::future_status::ready;
  {
    std::lock_guard lock(shared->mutex);
    shared->open = true;
    shared->changed.notify_all();
  }
  ASSERT_TRUE(answered) << "modem_stats waited for the capture's finish";
  // Read while the finish was still held, so a capture counts as over once its samples are in,
  // before its file is complete.
  EXPECT_FALSE(stats.get()["capturing"]);
  ASSERT_TRUE(events.wait("note recording written: "));
  EXPECT_EQ(events.starting("note recording written: "),
            (std::vector<std::string>{"note recording written: /slow/modem-capture.wav (1 s)"}));
}

TEST_F(Capture, AWriteThatFailsIsNotedAndNotFinished) {
  auto modems = registry();
  auto shared = std::make_shared<GatedFile::Shared>();
  // The gate is open from the start, so a finish() made by mistake is counted and reported below
  // instead of hanging the modem.
  shared->open = true;
  const auto id = capturing_into(modems, std::make_unique<GatedFile>(shared, "No space left on device (os error 28)"), 8000);
  ASSERT_TRUE(events.wait("note the recording could not be written: "));
  EXPECT_EQ(events.starting("note the recording could not be written: "),
            (std::vector<std::string>{"note the recording could not be written: No space left on device (os error 28)"}));
  EXPECT_FALSE(modem_stats(*modems, id)["capturing"]);
  // The end of the modem is another moment at which a capture may be finished, so the count is
  // taken after the close event.
  stop(*modems, id);
  ASSERT_TRUE(events.wait("closed"));
  std::lock_guard lock(shared->mutex);
  EXPECT_EQ(shared->finishes, 0) << "a capture whose write failed was finished";
  EXPECT_TRUE(events.starting("note recording written: ").empty());
}

// A capture that cannot be started leaves the running one to go on to its end.
TEST_F(Capture, AFailedStartLeavesTheRunningCapture) {
  auto modems = registry();
  auto started = start_with(modems, "{}");
  ASSERT_TRUE(started) << started.error();
  sound->stall(true);  // the running capture cannot end before the looks below
  auto path = modem_capture(*app, *modems, started->id, 1);
  // The running capture must have its file open before the path is taken away. On POSIX systems,
  // removing the name leaves an open file usable, so this capture can still write to its end.
  ASSERT_TRUE(path) << path.error();
  // Nothing can be made at the capture's path any more.
  fs::remove(*path);
  // Opening a directory for writing fails with EISDIR, number 21, which is the error expected
  // next.
  fs::create_directory(*path);
  auto failed = modem_capture(*app, *modems, started->id, 2);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), fmt::format("could not write {}: Is a directory (os error 21)", *path));
  EXPECT_TRUE(modem_stats(*modems, started->id)["capturing"]) << "the running capture ended";
  sound->stall(false);
  ASSERT_TRUE(events.wait("note recording written: "));
  // The length is 1 s, from the first request, not the 2 s of the failed one. The samples cannot
  // be read back, as the path now names a directory.
  EXPECT_EQ(events.starting("note recording written: "),
            (std::vector<std::string>{fmt::format("note recording written: {} (1 s)", *path)}));
}

// A capture cut short by the end of the modem is kept: it gets its note, and frames_in() confirms
// a header that agrees with the shorter length.
TEST_F(Capture, StoppingTheModemFinishesTheCapture) {
  auto modems = registry();
  auto started = start_with(modems, "{}");
  ASSERT_TRUE(started) << started.error();
  auto path = modem_capture(*app, *modems, started->id, 300);
  ASSERT_TRUE(path);
  stop(*modems, started->id);
  ASSERT_TRUE(events.wait("note recording written: "));
  const auto frames = frames_in(*path);
  // 2,400,000 frames would be the full 300 s. No lower bound is set, since how much arrived before
  // the stop depends on timing.
  EXPECT_LT(frames, 8000u * 300);
}

// The sound server dies during a burst: its devices neither call back nor report an error. The
// burst fails with the failure path's text, the transmitter is unkeyed and the modem ends. The
// write waiting behind the burst, and one made after the end, fail with the same text.
TEST_F(Lifecycle, ABurstOnDevicesThatStopFailsUnkeyedAndEndsTheModem) {
  // The start names this port, so the list of ports has to contain it.
  ports = std::vector<serial::SerialEntry>{{.port = "/dev/ttyUSB0", .kind = "usb"}};
  auto modems = registry();
  auto started = start_with(modems, R"({"ptt": {"port": "/dev/ttyUSB0", "line": "rts"}})");
  ASSERT_TRUE(started) << started.error();
  // Frozen after the start, so the modem comes up with working devices and loses them later.
  sound->freeze(true);
  const std::string kiss = common::base64_encode(afsk_modem::kiss::data_frame(kFrame));
  auto write = [&] { return runtime::block_on(modem_write(*modems, started->id, kiss), 60s); };
  // A write does not answer until its burst is sent or has failed, so it runs on its own thread
  // while the test watches the statistics.
  auto burst = std::async(std::launch::async, write);
  // Waits for the first burst to be on the air, so the second write is queued behind it and does
  // not compete to be first. The loop has a time limit in case the burst never begins.
  for (auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
    if (modem_stats(*modems, started->id)["transmitting"] == true) break;
    std::this_thread::sleep_for(5ms);
  }
  auto waiting = std::async(std::launch::async, write);
  auto sent = burst.get();
  auto queued = waiting.get();
  sound->freeze(false);  // a modem still running after a failed check ends with the test
  ASSERT_TRUE(sent) << "no answer";
  // Both devices fall silent at once: which one's limit runs out first depends on when the
  // input last delivered, so either text is right, as long as the burst and the close agree.
  const std::vector<std::string> texts{"the sound input \"Radio\" stopped: no sound came from it for 2 s",
                                       "the sound output \"Radio\" stopped: it took no sound for 2 s"};
  ASSERT_FALSE(*sent);
  // The burst's error may have words in front of the reason, so its ending is compared. The reason
  // found here is then required of the close event and of both other writes.
  const auto gone = std::find_if(texts.begin(), texts.end(), [&](const auto& t) { return sent->error().ends_with(t); });
  ASSERT_NE(gone, texts.end()) << sent->error();
  ASSERT_TRUE(events.wait("closed"));
  EXPECT_EQ(events.starting("closed"), (std::vector<std::string>{"closed 1 " + *gone}));
  // One write was queued when the devices failed, the other is made now, after the close event.
  // Both give the bare reason and not the general "not running" text.
  for (const auto& dropped : {queued, write()}) {
    ASSERT_TRUE(dropped) << "no answer";
    EXPECT_EQ(dropped->has_value() ? "(sent)" : dropped->error(), *gone);
  }
  const auto log = port_log->wait_for(5);
  // The search for "RTS off" starts from the first "RTS on", so an off logged before keying cannot
  // pass for the release after the burst.
  const auto keyed = std::find(log.begin(), log.end(), "RTS on");
  ASSERT_NE(keyed, log.end());
  EXPECT_NE(std::find(keyed, log.end(), "RTS off"), log.end()) << "unkeyed after the burst";
}

TEST_F(Lifecycle, WritesSendBurstsThroughTheOutput) {
  auto modems = registry();
  auto started = start_with(modems, "{}");
  ASSERT_TRUE(started) << started.error();
  // Folds the two layers of the answer into one: no answer within 60 s fails the test and becomes
  // an ordinary error, so callers check a single result.
  auto write = [&](std::uint32_t id, std::string data) {
    auto answer = runtime::block_on(modem_write(*modems, id, std::move(data)), 60s);
    EXPECT_TRUE(answer);
    return answer ? *answer : std::unexpected(std::string("no answer"));
  };
  const auto kiss = afsk_modem::kiss::data_frame(kFrame);

  auto sent = write(started->id, common::base64_encode(kiss));
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ(*sent, nullptr);
  // The write answers after the burst has been sent, so the count can be read at once without
  // waiting.
  EXPECT_EQ(modem_stats(*modems, started->id)["burstsSent"], 1);
  EXPECT_GT(sound->played_count(), 48000u / 2) << "at least the half second of flags";

  // A KISS frame with command 1, the transmit delay, and the value 0x0A. It changes a setting and
  // carries nothing to send, so the write succeeds, the burst count stays at 1 and the delay reads
  // back as 10.
  auto parameters = write(started->id, common::base64_encode(std::vector<std::uint8_t>{0xC0, 0x01, 0x0A, 0xC0}));
  ASSERT_TRUE(parameters);
  EXPECT_EQ(modem_stats(*modems, started->id)["burstsSent"], 1) << "no data frame: nothing keyed or sent";
  EXPECT_EQ((*modems->tnc(started->id))->record()->params.tx_delay, 10u);

  // Both cases use an id that does not run. The first still reports the bad base64, which shows
  // that the data is decoded before the modem is looked up.
  struct Case {
    std::uint32_t id;
    std::string data, error;
  } cases[] = {
      {99, "wA==x", "invalid base64: "},
      {99, common::base64_encode(kiss), "the audio modem is not running"},
  };
  for (const auto& c : cases) {
    auto refused = write(c.id, c.data);
    ASSERT_FALSE(refused) << c.data;
    EXPECT_TRUE(refused.error().starts_with(c.error)) << refused.error();
  }
  // Fetched before the stop, since the lookup fails afterwards. This stands for a caller that
  // still holds the object when the modem ends.
  auto tnc = *modems->tnc(started->id);
  stop(*modems, started->id);
  auto after = write(started->id, common::base64_encode(kiss));
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error(), "the audio modem is not running");
  // Bypasses the registry, so the refusal comes from the object itself, with its own wording: "the
  // modem" here, "the audio modem" from the lookup above.
  auto late = tnc->write(kiss);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), "the modem is not running");
}

}  // namespace
}  // namespace modem::test
