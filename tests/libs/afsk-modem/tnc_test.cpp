// The transmit controller with a fake clock, keying line and sound output: the order of key,
// play and unkey, the clear-channel wait, the watchdog, and an unkeyed transmitter after every
// failure.

#include <cmath>
#include <future>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "afsk_modem/framing.hpp"
#include "afsk_modem/hdlc_encoder.hpp"
#include "afsk_modem/modulator.hpp"
#include "afsk_modem/tnc.hpp"
#include "tx_fakes.hpp"

namespace afsk_modem {
namespace {

using namespace std::chrono_literals;
using test::FakeOutput;
using test::FakePtt;

// Each test builds a Rig, sends bursts, streams or KISS bytes through its Tnc, and judges the
// outcome from the shared event log, the state of the fakes and the fake clock. Where a
// transmission must be caught halfway, it runs on a second thread while the output is held. The
// test then waits for an event in the log before it moves the clock, and releases the output at
// the end. The last test checks a fresh ModemRecord without a controller.
constexpr std::uint32_t kRate = 8000;  // input and output: small bursts, a cheap receiver

// Carries the "note: " prefix that Rig puts before each note it logs, so the result can be
// compared with a log entry as it stands.
std::string fmt_note(int limit) {
  return "note: the transmitter was keyed for over " + std::to_string(limit) + " s and was unkeyed by the watchdog";
}

// The 20 s are real time, not the fake clock's, and a transmission that takes longer is reported
// as a hang. The future is used up by get(), so call this once for each future.
template <class T>
T get(std::future<T>& f) {
  EXPECT_EQ(f.wait_for(20s), std::future_status::ready) << "the transmission hangs";
  return f.get();
}

// A Tnc wired to fakes. The controller takes ownership of the FakePtt and FakeOutput objects, so
// the rig shares their State through ptt and out. That is how a test sets failures beforehand and
// reads the line afterwards, even once the controller is gone.
struct Rig {
  explicit Rig(bool keyed = true, const ModeParams& mode = kVhf1200) {
    std::unique_ptr<Keyer> keyer;
    // The hook runs before the text is logged, on the thread that gives the note. A hook that
    // blocks therefore holds back both the log entry and the caller, which
    // LateWatchdogDoesNotCutTheNextBurst relies on.
    Note note = [this](std::string text) {
      if (note_hook) note_hook(text);
      log.add("note: " + text);
    };
    // With keyed false the controller gets a null Keyer and the log shows only the output's
    // events, with no key or unkey.
    if (keyed) keyer = std::make_unique<Keyer>(std::make_unique<FakePtt>(log, ptt), note, clock);
    tnc = std::make_unique<Tnc>(std::make_unique<FakeOutput>(log, out), std::move(keyer), note,
                                ModemRecord(Receiver(mode, Effort::normal, kRate), kRate, 0.6, 0), clock);
    // (255 + 1) / 256 = 1, so a clear slot is taken at once. Chance plays no part unless a test
    // lowers the value.
    tnc->record()->params.persistence = 255;
  }

  // The length in samples is what the output logs: seconds(1) gives 8000 samples and the event
  // "play 8000".
  static std::vector<float> seconds(double s) { return std::vector<float>(static_cast<std::size_t>(kRate * s), 0.1f); }

  // Transmits on another thread so that the test can move the clock or release the output
  // meanwhile. A future from std::async waits for its task when destroyed, so a held play must be
  // released before the future goes out of scope.
  std::future<std::expected<void, std::string>> send(double s) {
    return std::async(std::launch::async, [this, s] { return tnc->transmit(seconds(s), clock.now()); });
  }

  void make_busy() { ASSERT_TRUE(test::make_busy(*tnc)); }

  // The note lambda captures the rig, and the controller holds references to the clock and the
  // log. These members must therefore stay alive until tnc is destroyed, which their place above
  // it ensures.
  test::FakeClock clock;
  test::Log log;
  // Looked up through the rig at each note, so a test may set it after the controller is built.
  std::function<void(const std::string&)> note_hook;
  std::shared_ptr<FakePtt::State> ptt = std::make_shared<FakePtt::State>();
  std::shared_ptr<FakeOutput::State> out = std::make_shared<FakeOutput::State>();
  std::unique_ptr<Tnc> tnc;  // last, so it goes first
};

TEST(Tnc, KeysPlaysAndUnkeysInOrder) {
  for (bool keyed : {true, false}) {
    Rig rig(keyed);
    EXPECT_TRUE(rig.tnc->transmit(Rig::seconds(1), rig.clock.now()));
    const std::vector<std::string> expected =
        keyed ? std::vector<std::string>{"key", "play 8000", "unkey"} : std::vector<std::string>{"play 8000"};
    EXPECT_EQ(rig.log.events(), expected);
    EXPECT_EQ(rig.tnc->bursts_sent(), 1u);
    EXPECT_FALSE(rig.tnc->transmitting());
    EXPECT_TRUE(rig.clock.sleeps().empty()) << "P 255 on a clear channel sends at once";
  }
}

TEST(Tnc, EveryFailureLeavesTheTransmitterUnkeyed) {
  struct Case {
    const char* what;
    bool fail_key;
    // How many unkey attempts fail before one works. The controller makes three attempts, so 2
    // still ends in success with two notes, while 3 ends in an error.
    int unkey_failures;
    std::string fail_play;
    std::string error;  // empty: success
    std::vector<std::string> notes;
    // Whether the burst reaches the output. A play that fails has still been logged as "play
    // 8000".
    bool played;
  } cases[] = {
      {"the key fails", true, 0, "", "could not key the transmitter: no line", {}, false},
      {"the play fails", false, 0, "the sound output \"x\" stopped", "the sound output \"x\" stopped", {}, true},
      {"the unkey fails three times",
       false,
       3,
       "",
       "could not unkey the transmitter",
       {"could not unkey the transmitter (attempt 1 of 3): line stuck", "could not unkey the transmitter (attempt 2 of 3): line stuck",
        "could not unkey the transmitter (attempt 3 of 3): line stuck"},
       true},
      {"the unkey fails twice", false, 2, "", "",
       {"could not unkey the transmitter (attempt 1 of 3): line stuck", "could not unkey the transmitter (attempt 2 of 3): line stuck"},
       true},
      {"the play fails, then the unkey: the play's error wins",
       false,
       3,
       "gone",
       "gone",
       {"could not unkey the transmitter (attempt 1 of 3): line stuck", "could not unkey the transmitter (attempt 2 of 3): line stuck",
        "could not unkey the transmitter (attempt 3 of 3): line stuck"},
       true},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.ptt->fail_key = c.fail_key;
    rig.ptt->unkey_failures = c.unkey_failures;
    rig.out->fail = c.fail_play;
    const auto result = rig.tnc->transmit(Rig::seconds(1), rig.clock.now());
    EXPECT_EQ(result ? "" : result.error(), c.error) << c.what;
    EXPECT_EQ(rig.log.notes(), c.notes) << c.what;
    EXPECT_EQ(rig.log.count("play 8000"), c.played ? 1u : 0u) << c.what;
    // A burst counts only when the whole transmission succeeds. One that was played in full but
    // could not be unkeyed leaves the count at 0.
    EXPECT_EQ(rig.tnc->bursts_sent(), c.error.empty() ? 1u : 0u) << c.what;
    EXPECT_FALSE(rig.tnc->transmitting()) << c.what;
    // With three failed attempts the line may still be keyed, so nothing is asked of it here. The
    // other cases include the failed key: even there the last event must be an unkey.
    if (c.unkey_failures < 3) {
      EXPECT_FALSE(rig.ptt->keyed) << c.what;
      EXPECT_EQ(rig.log.events().back(), "unkey") << c.what;
    }
    // The next transmission starts afresh.
    rig.ptt->fail_key = false;
    rig.ptt->unkey_failures = 0;
    rig.out->fail.clear();
    EXPECT_TRUE(rig.tnc->transmit(Rig::seconds(1), rig.clock.now())) << c.what;
    // This also covers the cases whose three unkey attempts failed: the next burst's own unkey
    // brings the line down.
    EXPECT_FALSE(rig.ptt->keyed) << c.what;
  }
}

// The limit depends on the mode: 10 s for kVhf1200 and 30 s for kHf300.
TEST(Tnc, BusyChannelFailsAtTheLimitAndNeverKeys) {
  struct Case {
    const ModeParams* mode;
    std::chrono::seconds limit;
    const char* error;
  } cases[] = {{&kVhf1200, 10s, "the channel was busy for 10 seconds"}, {&kHf300, 30s, "the channel was busy for 30 seconds"}};
  for (const auto& c : cases) {
    Rig rig(true, *c.mode);
    rig.make_busy();
    const auto t0 = rig.clock.now();
    const auto result = rig.tnc->transmit(Rig::seconds(1), t0);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
    // The whole log is compared, so the single note also proves that there was no key, no play and
    // no unkey.
    EXPECT_EQ(rig.log.events(), std::vector<std::string>{std::string("note: ") + c.error + ": the packet was not transmitted"});
    EXPECT_GE(rig.clock.now() - t0, c.limit);
    // The wait goes in whole slots, and the default slot time of 10 means 100 ms. The limit can
    // therefore be noticed up to one slot late, for example at just under 10.1 s for a 10 s limit.
    EXPECT_LT(rig.clock.now() - t0, c.limit + 100ms) << "one slot past the limit at most";
    EXPECT_FALSE(rig.ptt->keyed);
    EXPECT_FALSE(rig.tnc->transmitting());
  }
}

// The channel is clear and persistence is 255, so only the age of the request can refuse it. A
// start time 10 s back already reaches the limit, and the burst must not be sent late.
TEST(Tnc, BusyLimitCountsFromTheRequest) {
  Rig rig;
  const auto result = rig.tnc->transmit(Rig::seconds(1), rig.clock.now() - 10s);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "the channel was busy for 10 seconds");
  EXPECT_EQ(rig.log.count("key"), 0u);
}

// SlotTime counts in units of 10 ms and is held to 1..50: 0 becomes 10 ms, 10 gives 100 ms, and
// both 51 and 200 give 500 ms.
TEST(Tnc, SlotLengths) {
  struct Case {
    std::uint32_t slot_time;
    std::chrono::milliseconds slot;
  } cases[] = {{0, 10ms}, {1, 10ms}, {10, 100ms}, {50, 500ms}, {51, 500ms}, {200, 500ms}};
  for (const auto& c : cases) {
    Rig rig(false);
    rig.tnc->record()->params.slot_time = c.slot_time;
    // On a busy channel the controller sleeps slot after slot until the busy limit, which gives a
    // list of sleeps to check.
    rig.make_busy();
    EXPECT_FALSE(rig.tnc->transmit(Rig::seconds(1), rig.clock.now()));
    const auto sleeps = rig.clock.sleeps();
    ASSERT_FALSE(sleeps.empty());
    for (auto s : sleeps) ASSERT_EQ(s, c.slot) << "SlotTime " << c.slot_time;
  }
}

TEST(Tnc, PersistenceTakesAClearSlotOneTimeInFour) {
  Rig rig(false);
  rig.tnc->record()->params.persistence = 63;
  int at_once = 0;
  constexpr int kTries = 400;
  for (int i = 0; i < kTries; ++i) {
    // Sleeps add up over the rig's life, so the count before each try is needed. If it has not
    // grown afterwards, the first clear slot was taken.
    const auto before = rig.clock.sleeps().size();
    ASSERT_TRUE(rig.tnc->transmit(Rig::seconds(0.01), rig.clock.now()));
    if (rig.clock.sleeps().size() == before) ++at_once;
  }
  // (P + 1) / 256 = 1/4 of the clear slots are taken.
  EXPECT_GT(at_once, kTries * 18 / 100);
  // 100 of the 400 tries are expected, and the bounds are 72 and 128. The standard deviation is
  // sqrt(400 * 1/4 * 3/4), about 8.7, so a correct draw stays within some 3.2 deviations on either
  // side.
  EXPECT_LT(at_once, kTries * 32 / 100);
}

// A modem stopped by the page drops its transmissions as not running; one that ended by itself
// drops them with why it ended.
TEST(Tnc, StoppedModemDoesNotTransmit) {
  const std::optional<std::string> reasons[] = {std::nullopt, "the sound input \"Radio\" stopped: gone"};
  for (const auto& reason : reasons) {
    const std::string answer = reason.value_or("the modem is not running");
    SCOPED_TRACE(answer);
    Rig before;
    before.tnc->stop(reason);
    before.tnc->stop();  // a later stop keeps the first one's reason
    EXPECT_EQ(before.tnc->transmit(Rig::seconds(1), before.clock.now()).error(), answer);
    // A complete KISS data frame, so the write has something to send and must answer with the
    // reason for the stop.
    EXPECT_EQ(before.tnc->write(std::vector<std::uint8_t>{0xC0, 0x00, 0x41, 0xC0}).error(), answer);
    std::atomic<bool> cancel{false};
    ChunkSource nothing = [] { return std::optional<std::vector<float>>(); };
    EXPECT_EQ(before.tnc->transmit_stream(5s, nothing, cancel).error(), answer);

    // Stopped while it waits for a clear channel: it ends at its next check, unkeyed.
    Rig waiting;
    waiting.make_busy();
    // The stop comes from inside the waiting transmission, on the same thread, so it falls between
    // two channel checks in every run. It also means that stop must not wait for the transmission
    // to end.
    waiting.clock.on_sleep = [&] { waiting.tnc->stop(reason); };
    EXPECT_EQ(waiting.tnc->transmit(Rig::seconds(1), waiting.clock.now()).error(), answer);
    // Unlike the busy limit, a stop during the wait logs no note.
    EXPECT_TRUE(waiting.log.events().empty());
  }
}

TEST(Tnc, WatchdogUnkeysAPlayThatNeverEnds) {
  Rig rig;
  rig.out->hold_plays();
  auto sending = rig.send(1);
  // The clock may move only once the burst is keyed and playing. Moved earlier, the 16 s would
  // count against the wait for the channel instead of the 15 s key limit.
  ASSERT_TRUE(rig.log.wait_for("play 8000"));
  rig.clock.advance(16s);
  ASSERT_TRUE(rig.log.wait_for("note: the transmitter was keyed for over 15 s and was unkeyed by the watchdog"));
  ASSERT_TRUE(rig.log.wait_for("unkey"));
  EXPECT_FALSE(rig.ptt->keyed) << "unkeyed while the play still runs";
  // The watchdog drops the line, but the transmission goes on until the output returns from its
  // play.
  EXPECT_TRUE(rig.tnc->transmitting());
  rig.out->release();
  const auto result = get(sending);
  ASSERT_FALSE(result);
  // The play itself returns without an error after the release, so this error comes from the cut
  // alone.
  EXPECT_EQ(result.error(), "the transmitter was keyed for too long and was cut off");
  EXPECT_EQ(rig.tnc->bursts_sent(), 0u);
  // The cut belongs to that burst alone.
  EXPECT_TRUE(rig.tnc->transmit(Rig::seconds(1), rig.clock.now()));
  EXPECT_EQ(rig.tnc->bursts_sent(), 1u);
}

// A 1 s burst and a 5 s stream both get the lower bound of 15 s. A 20 s burst gets 23 s, which
// leaves room beyond its own length, and a stream asking for 700 s is held to 600 s.
TEST(Tnc, KeyLimits) {
  struct Case {
    const char* what;
    double burst_seconds;  // 0: a stream
    std::chrono::seconds stream_limit;
    int limit;
  } cases[] = {
      {"a 1 s burst", 1, 0s, 15}, {"a 20 s burst", 20, 0s, 23}, {"a stream asking 700 s", 0, 700s, 600}, {"a stream asking 5 s", 0, 5s, 15},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.out->hold_plays();
    std::atomic<bool> cancel{false};
    std::future<std::string> sending = std::async(std::launch::async, [&]() -> std::string {
      if (c.burst_seconds > 0) {
        auto r = rig.tnc->transmit(Rig::seconds(c.burst_seconds), rig.clock.now());
        return r ? "" : r.error();
      }
      auto r = rig.tnc->transmit_stream(c.stream_limit, [] { return std::optional<std::vector<float>>(); }, cancel);
      // This tests whether there is a value, not the bool inside it, so a cancelled stream would
      // also give an empty string.
      return r ? "" : r.error();
    });
    ASSERT_TRUE(rig.log.wait_for("key")) << c.what;
    // Well past the longest limit of 600 s, so one jump trips every case. The note then tells
    // which limit applied.
    rig.clock.advance(1000s);
    EXPECT_TRUE(rig.log.wait_for(fmt_note(c.limit))) << c.what;
    rig.out->release();
    EXPECT_EQ(get(sending), "the transmitter was keyed for too long and was cut off") << c.what;
  }
}

// A watchdog that fires for one burst but gets to its unkey only after the next burst has
// keyed must leave the next burst keyed.
TEST(Tnc, LateWatchdogDoesNotCutTheNextBurst) {
  Rig rig;
  std::mutex gate_mutex;
  std::condition_variable gate_changed;
  bool gate_open = false;
  rig.note_hook = [&](const std::string& text) {
    if (text.find("unkeyed by the watchdog") == std::string::npos) return;
    // Tells the test that the watchdog has decided to cut but has not yet reached its unkey.
    rig.log.add("watchdog held");
    std::unique_lock lock(gate_mutex);
    // The predicate covers spurious wakeups and a gate that opens before the wait begins.
    gate_changed.wait(lock, [&] { return gate_open; });
  };
  rig.out->hold_plays();
  auto first = rig.send(1);
  ASSERT_TRUE(rig.log.wait_for("play 8000"));
  rig.clock.advance(16s);
  ASSERT_TRUE(rig.log.wait_for("watchdog held"));

  // The first burst ends on its own and unkeys; the second one keys.
  rig.out->release();
  // The burst was marked as cut before the note was given, so it reports the cut although its own
  // unkey ended it.
  EXPECT_EQ(get(first).error(), "the transmitter was keyed for too long and was cut off");
  rig.out->hold_plays();
  auto second = rig.send(1);
  // The 2 asks for the second such event, since the first burst's play is still in the log.
  ASSERT_TRUE(rig.log.wait_for("play 8000", 2));
  ASSERT_TRUE(rig.ptt->keyed);

  // Now the late watchdog goes on; it is past its unkey once it waits on the clock again.
  const int waits = rig.clock.waits;
  {
    std::lock_guard lock(gate_mutex);
    gate_open = true;
  }
  gate_changed.notify_all();
  for (auto deadline = std::chrono::steady_clock::now() + 20s; rig.clock.waits == waits;) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the watchdog hangs";
    std::this_thread::yield();
  }
  EXPECT_TRUE(rig.ptt->keyed) << "the late watchdog unkeyed the second burst";
  const auto events = rig.log.events();
  // The note appears only now because the hook held it back. No unkey may follow it while the
  // second burst plays.
  EXPECT_EQ(std::vector<std::string>(events.end() - 3, events.end()),
            (std::vector<std::string>{"key", "play 8000", fmt_note(15)}));

  rig.out->release();
  EXPECT_TRUE(get(second));
  EXPECT_EQ(rig.tnc->bursts_sent(), 1u);
}

TEST(Tnc, Streams) {
  Rig rig;
  std::atomic<bool> cancel{true};
  int chunks = 0;
  // Gives three chunks and then the end. The count stays at 3 after the end, so it shows that the
  // stream was read through.
  ChunkSource source = [&]() -> std::optional<std::vector<float>> {
    if (chunks == 3) return std::nullopt;
    ++chunks;
    return std::vector<float>(100, 0.1f);
  };
  // A cancel is a result, not an error: the stream returns the value false, and true when it was
  // played to its end.
  EXPECT_EQ(rig.tnc->transmit_stream(5s, source, cancel), false) << "cancelled before keying";
  EXPECT_TRUE(rig.log.events().empty());

  cancel = false;
  EXPECT_EQ(rig.tnc->transmit_stream(5s, source, cancel), true);
  EXPECT_EQ(chunks, 3);
  EXPECT_EQ(rig.log.events(), (std::vector<std::string>{"key", "stream", "unkey"}));
  EXPECT_EQ(rig.tnc->bursts_sent(), 0u) << "streams are not counted";

  rig.tnc->stop();
  EXPECT_EQ(rig.tnc->transmit_stream(5s, source, cancel).error(), "the modem is not running");
}

TEST(Tnc, AStreamCancelledWhileItWaitsNeverKeys) {
  // During the clear-channel wait: it ends at the next slot, long before the busy limit.
  Rig busy;
  busy.make_busy();
  std::atomic<bool> cancel{false};
  busy.clock.on_sleep = [&] { cancel = true; };
  const auto t0 = busy.clock.now();
  EXPECT_EQ(busy.tnc->transmit_stream(5s, [] { return std::optional<std::vector<float>>(); }, cancel), false);
  EXPECT_LT(busy.clock.now() - t0, 1s);
  // A cancelled wait is silent, without the note that the busy limit gives.
  EXPECT_TRUE(busy.log.events().empty());

  // While a packet burst holds the controller: it ends without waiting for the burst.
  Rig held;
  held.out->hold_plays();
  auto burst = held.send(1);
  ASSERT_TRUE(held.log.wait_for("play 8000"));
  std::atomic<bool> cancel_held{false};
  auto stream = std::async(std::launch::async, [&] {
    return held.tnc->transmit_stream(5s, [] { return std::optional<std::vector<float>>(); }, cancel_held);
  });
  // The cancel may come before or after the stream starts to wait for the controller. The answer
  // must be the same either way.
  cancel_held = true;
  // Must stay ahead of the release: the burst is still held here, so an answer now proves that the
  // stream did not wait for it.
  EXPECT_EQ(get(stream), false);
  held.out->release();
  EXPECT_TRUE(get(burst));
  EXPECT_EQ(held.log.count("key"), 1u) << "only the burst keyed";
  EXPECT_EQ(held.log.count("stream"), 0u);
}

TEST(Tnc, ReleaseUnkeysAndEndsTheWatchdog) {
  Rig rig;
  EXPECT_TRUE(rig.tnc->transmit(Rig::seconds(1), rig.clock.now()));
  rig.ptt->keyed = true;  // whatever happened before, the release unkeys
  rig.tnc.reset();
  EXPECT_FALSE(rig.ptt->keyed);
  EXPECT_EQ(rig.log.events().back(), "unkey");
}

TEST(Tnc, WritesApplyTheirKissParametersToTheirOwnBurst) {
  Rig rig;
  // No byte here is the KISS delimiter 0xC0 or the escape 0xDB, so the frame can be pasted between
  // delimiters without escaping.
  const std::vector<std::uint8_t> frame = {0x82, 0xA0, 0xA4, 0xA6, 0x40, 0x40, 0x60, 0x9C, 0x60, 0x86,
                                           0x82, 0x98, 0x98, 0x61, 0x03, 0xF0, 0x41};
  auto kiss = [&](std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  // The expected audio, built without the controller. The rate, the mode, the amplitude 0.6 and
  // the 0 for no FX.25 must match what Rig gives its ModemRecord.
  auto samples_for = [&](std::uint32_t tx_delay, std::uint32_t tx_tail) {
    const std::vector<std::vector<std::uint8_t>> frames = {frame};
    return modulate(hdlc_encoder::encode_burst(frames, {tx_delay, tx_tail, 0, 1200}), kRate, kVhf1200, 0.6);
  };

  // Command 1 sets TXDELAY to 0x64 = 100. The value stays in the record and applies to the writes
  // that follow.
  EXPECT_TRUE(rig.tnc->write(std::vector<std::uint8_t>{0xC0, 0x01, 0x64, 0xC0}));
  EXPECT_TRUE(rig.log.events().empty()) << "a write without data keys nothing";

  // Command 4 sets TXtail to 0x0A = 10 after the data frame. It still counts for that frame, so
  // the whole write is read before the burst is made.
  EXPECT_TRUE(rig.tnc->write(kiss({{0xC0, 0x00}, frame, {0xC0, 0xC0, 0x04, 0x0A, 0xC0}})));
  EXPECT_EQ(rig.out->last, samples_for(100, 10)) << "TXDELAY from the write before, TXtail from this one";
  EXPECT_EQ(rig.log.events(), (std::vector<std::string>{"key", "play " + std::to_string(rig.out->last.size()), "unkey"}));

  // A frame split over two writes goes out with the second.
  EXPECT_TRUE(rig.tnc->write(kiss({{0xC0, 0x00}, std::vector<std::uint8_t>(frame.begin(), frame.begin() + 5)})));
  // The first part sends nothing and is kept until the closing delimiter arrives.
  EXPECT_EQ(rig.tnc->bursts_sent(), 1u);
  EXPECT_TRUE(rig.tnc->write(kiss({std::vector<std::uint8_t>(frame.begin() + 5, frame.end()), {0xC0}})));
  EXPECT_EQ(rig.tnc->bursts_sent(), 2u);
  EXPECT_EQ(rig.out->last, samples_for(100, 10));
}

TEST(ModemRecord, FreshRecord) {
  // The input and output rates differ so that a mix-up of the two would show below.
  ModemRecord r(Receiver(kHf300, Effort::normal, 48000), 44100, transmit_amplitude(std::nullopt), 32);
  EXPECT_EQ(r.mode.name, "hf300");
  EXPECT_EQ(r.tx_mode.name, "hf300");
  EXPECT_EQ(r.output_rate, 44100u);
  EXPECT_EQ(r.input_rate, 48000u);
  EXPECT_EQ(r.tx_amplitude, 0.6);
  EXPECT_EQ(r.fx25_check_bytes, 32);
  EXPECT_EQ(r.params.tx_delay, 50u);
  EXPECT_EQ(r.params.tx_tail, 3u);
  EXPECT_EQ(r.params.persistence, 63u);
  EXPECT_EQ(r.params.slot_time, 10u);
  EXPECT_FALSE(r.channel_busy());
  // 2040 bit times at 300 baud are 6.8 s, or 326400 samples at 48000 Hz. Half a second more makes
  // 350400.
  EXPECT_EQ(r.receiver.recent_horizon(), 48000 * 2040 / 300 + 24000);
  // Amplitudes are held to 0..1, and NaN, which no comparison would catch as out of range, becomes
  // 0.
  for (auto [asked, got] : {std::pair{1.5, 1.0}, {-0.2, 0.0}, {0.3, 0.3}, {std::nan(""), 0.0}})
    EXPECT_EQ(transmit_amplitude(asked), got) << asked;
}

}  // namespace
}  // namespace afsk_modem
