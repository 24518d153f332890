// Serial links on pseudo-terminals (bytes, locks, hang-ups) and on ports with working control
// lines (the order the lines change in), through the command bodies the page calls.

#include <poll.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <regex>

#include <gtest/gtest.h>

#include "command_answer.hpp"
#include "common/base64.hpp"
#include "event_log.hpp"
#include "line_port.hpp"
#include "pty.hpp"
#include "runtime/event.hpp"
#include "serial/commands.hpp"
#include "serial/link.hpp"
#include "serial/tty_port.hpp"

namespace serial {
namespace {

using test_support::Pty;

using test_support::run;

// A fresh manager and event log serve each test. Links are opened with the log's sink, so what a
// link reports later can be looked up by its id.
class Links : public ::testing::Test {
 protected:
  // Runs after the test body's locals are gone and closes whichever manager the fixture then
  // holds, so a test that puts in its own manager is covered too.
  void TearDown() override { close_all(*manager); }

  // A failed open is recorded as a test failure and gives 0, while the first id a manager hands
  // out is 1. The text after << is evaluated only on failure, so error() is not called on a
  // success.
  std::uint32_t open(const std::string& path, std::uint32_t baud = 9600, bool dtr = true, bool rts = false) {
    auto id = run(serial_open(manager, events.sink(), path, baud, dtr, rts));
    EXPECT_TRUE(id) << id.error();
    return id ? id->get<std::uint32_t>() : 0;
  }

  std::vector<test_support::SentEvent> closed(std::uint32_t id) { return events.of("serial-closed", id); }
  bool wait_closed(std::uint32_t id) { return events.wait_for("serial-closed", id); }

  // The events, and, as a page that opens the port again as soon as it hears that it closed, an
  // open of `path` on "serial-closed": `reopened` then holds "" or why it failed.
  common::EventSink reopening(const std::string& path, std::optional<std::string>& reopened) {
    // `reopened` is captured by reference, so the caller's variable must live until the link has
    // reported its close.
    return [&reopened, path, log = events.sink()](std::string_view name, const nlohmann::ordered_json& payload) {
      if (name == "serial-closed") {
        auto port = TtyPort::open(path, 9600, {});
        reopened = port ? "" : port.error();
      }
      // Logged only after the attempt, whose port is closed again at the end of the block above. A
      // test that has seen "serial-closed" in the log can therefore read `reopened`.
      log(name, payload);
    };
  }

  test_support::EventLog events;
  std::shared_ptr<SerialManager> manager = std::make_shared<SerialManager>();
};

TEST_F(Links, OpenFailuresSayWhy) {
  Pty pty;
  const std::uint32_t first = open(pty.path);
  struct Case {
    std::string path;
    std::uint32_t baud;
    std::string error;
  };
  // The first case names a port that is already open, yet the answer is about the rate: the rate
  // is checked before the lock. The last one differs only in its rate and meets the lock.
  const Case cases[] = {
      {pty.path, 0, fmt::format("failed to open {}: baud rate must not be 0", pty.path)},
      {"/dev/no-such-serial-port", 9600,
       "failed to open /dev/no-such-serial-port: No such file or directory (os error 2)"},
      {pty.path, 9600, fmt::format("failed to open {}: Unable to acquire exclusive lock on serial port", pty.path)},
  };
  for (const auto& c : cases) {
    auto id = run(serial_open(manager, events.sink(), c.path, c.baud, true, false));
    ASSERT_FALSE(id) << c.error;
    EXPECT_EQ(id.error(), c.error);
  }
  EXPECT_TRUE(run(serial_write(manager, first, "aGk="))) << "the first link is unaffected";
  // "aGk=" is base64 for "hi", hence the two bytes at the far end.
  EXPECT_EQ(::read(pty.master, std::array<char, 8>{}.data(), 8), 2);
}

TEST_F(Links, BytesGoBothWaysAndBigReadsArriveInOrderInPieces) {
  Pty pty;
  const std::uint32_t id = open(pty.path, 115200);
  ASSERT_TRUE(run(serial_write(manager, id, common::base64_encode("ping"))));
  char got[8] = {};
  ASSERT_EQ(::read(pty.master, got, sizeof got), 4);
  EXPECT_EQ(std::string(got, 4), "ping");

  std::vector<std::uint8_t> big(10000);
  // The pattern repeats every 253 bytes, which does not fit evenly into a full piece of 4096: byte
  // 4096 is 48, not 0. Pieces that were swapped or lost would thus show in the comparison.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i % 253);
  for (std::size_t at = 0; at < big.size();) {
    const ssize_t n = ::write(pty.master, big.data() + at, big.size() - at);
    ASSERT_GT(n, 0);
    // A write may take only part of what is left, so the next one starts where it stopped.
    at += static_cast<std::size_t>(n);
  }
  std::vector<std::uint8_t> received;
  ASSERT_TRUE(events.wait_until([&](const auto& all) {
    // The predicate can run again as events arrive and sees all of them each time, so it rebuilds
    // the bytes from nothing.
    received.clear();
    for (const auto& e : all) {
      if (e.name != "serial-data") continue;
      auto bytes = common::base64_decode(e.payload["data"].template get<std::string>());
      EXPECT_LE(bytes->size(), 4096u);
      received.insert(received.end(), bytes->begin(), bytes->end());
    }
    // With >=, surplus bytes end the wait too and then fail the comparison below. At 4096 bytes a
    // piece at most, 10000 bytes need at least three events.
    return received.size() >= big.size();
  }));
  EXPECT_EQ(received, big);
}

TEST_F(Links, AHangUpEndsTheLinkWithItsCause) {
  Pty pty;
  const std::uint32_t id = open(pty.path);
  pty.close_master();
  ASSERT_TRUE(wait_closed(id));
  EXPECT_EQ(closed(id)[0].payload["error"], pty.path + " closed: Broken pipe");
  // By the time the close is reported the id no longer leads to a link, so the write fails at the
  // lookup and not at the port.
  auto answer = run(serial_write(manager, id, "aGk="));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), fmt::format("serial link {} is not open", id));
}

TEST_F(Links, EventPayloadsKeepTheirKeyOrder) {
  Pty pty;
  const std::uint32_t id = open(pty.path);
  ASSERT_EQ(::write(pty.master, "hi", 2), 2);
  // The data must be reported before the far end hangs up, so that there is one event of each kind
  // to look at.
  ASSERT_TRUE(events.wait_for("serial-data", id));
  pty.close_master();
  ASSERT_TRUE(wait_closed(id));
  struct Case {
    std::string event;
    std::vector<std::string> keys;
  };
  const Case cases[] = {
      {"serial-data", {"id", "data"}},
      {"serial-closed", {"id", "error"}},
  };
  for (const auto& c : cases) {
    auto sent = events.of(c.event, id);
    ASSERT_FALSE(sent.empty()) << c.event;
    EXPECT_EQ(test_support::keys_of(sent[0].payload), c.keys) << c.event;
  }
}

TEST_F(Links, AWriteNobodyReadsTimesOut) {
  Pty pty;
  // At this rate the bytes themselves need next to no time: the limit is the two spare seconds.
  const std::uint32_t id = open(pty.path, 4'000'000'000u);
  auto answer = run(serial_write(manager, id, common::base64_encode(std::string(1'000'000, 'x'))));
  ASSERT_FALSE(answer);
  std::smatch parts;
  const std::regex text("write to (.+) timed out: ([0-9]+) of 1000000 bytes sent");
  // `parts` points into the error text, so `answer` has to stay alive while they are read. How
  // many bytes fit before the far end's buffer is full is up to the system, so the pattern takes
  // any count.
  ASSERT_TRUE(std::regex_match(answer.error(), parts, text)) << answer.error();
  EXPECT_EQ(parts[1], pty.path);
  EXPECT_LT(std::stoul(parts[2]), 1'000'000u);
}

TEST_F(Links, WritesCheckTheirDataFirstAndEmptyOnesWriteNothing) {
  Pty pty;
  const std::uint32_t id = open(pty.path);
  struct Case {
    std::uint32_t id;
    std::string data;
    std::string error;  // empty: answers null
  };
  // Link 77 does not exist. Bad base64 is reported before the missing link, so the data is decoded
  // first; empty data still needs an open link.
  const Case cases[] = {{77, "not base64!", "invalid base64: "}, {77, "", "serial link 77 is not open"}, {id, "", ""}};
  for (const auto& c : cases) test_support::expect_answer(run(serial_write(manager, c.id, c.data)), c.error);
  // Starts at -1 so that a count that was never filled in cannot pass for 0.
  int queued = -1;
  ASSERT_EQ(::ioctl(pty.master, FIONREAD, &queued), 0);
  EXPECT_EQ(queued, 0);
}

TEST_F(Links, ClosingTwiceAnswersBothTimesAndReportsOnce) {
  Pty pty;
  const std::uint32_t id = open(pty.path);
  EXPECT_TRUE(run(serial_close(manager, id)));
  EXPECT_TRUE(run(serial_close(manager, id)));
  ASSERT_TRUE(wait_closed(id));
  ASSERT_EQ(closed(id).size(), 1u);
  // A close that was asked for carries a null error, where a hang-up carries its cause.
  EXPECT_TRUE(closed(id)[0].payload["error"].is_null());
}

// A page may open the port again as soon as it hears that the link closed.
TEST_F(Links, ThePortIsFreeWhenItsCloseIsReported) {
  Pty pty;
  std::optional<std::string> reopened;
  auto id = run(serial_open(manager, reopening(pty.path, reopened), pty.path, 9600, true, false));
  ASSERT_TRUE(id) << id.error();
  ASSERT_TRUE(run(serial_close(manager, id->get<std::uint32_t>())));
  ASSERT_TRUE(wait_closed(id->get<std::uint32_t>()));
  // No value means that the handler never saw the close; an empty text means that it did and the
  // port opened.
  ASSERT_TRUE(reopened.has_value());
  EXPECT_EQ(*reopened, "");
}

// A write the far end never takes: at 1200 Bd, 64 KiB may take over nine minutes by the
// write's own deadline, but a close or a page load ends it at once, and the port is free again
// by the time its close is reported.
TEST_F(Links, ACloseOrAPageLoadEndsAWriteTheFarEndNeverTakes) {
  struct Case {
    const char* end;
    std::function<void(std::shared_ptr<SerialManager>, std::uint32_t)> stop;
  };
  // Both ways of stopping must look the same from outside: the write gets the same error and the
  // close is reported with a null error.
  const Case cases[] = {
      {"serial_close", [](auto manager, std::uint32_t id) { EXPECT_TRUE(run(serial_close(manager, id))); }},
      {"a page load",
       [](auto manager, std::uint32_t) {
         auto let_go = close_all(*manager);
         ASSERT_EQ(let_go.size(), 1u);
         EXPECT_TRUE(let_go[0].released);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.end);
    Pty pty;
    std::optional<std::string> reopened;
    auto opened = run(serial_open(manager, reopening(pty.path, reopened), pty.path, 1200, true, false));
    ASSERT_TRUE(opened) << opened.error();
    const auto id = opened->get<std::uint32_t>();
    // The write blocks its caller, so it runs on its own thread while this one stops the link.
    auto write = std::async(std::launch::async, [&] {
      // 64 KiB is 65536 bytes; at ten bits each and 1200 Bd that is 655360 / 1200, about 546
      // seconds.
      return run(serial_write(manager, id, common::base64_encode(std::string(64 << 10, 'x'))));
    });
    pollfd far_end{pty.master, POLLIN, 0};
    // Bytes waiting at the far end prove that the write has begun. They are never read, so the
    // terminal's buffer fills and the write has to wait.
    ASSERT_EQ(::poll(&far_end, 1, 60'000), 1) << "the write never began";

    c.stop(manager, id);
    auto written = write.get();
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), fmt::format("write to {} failed: the port was closed", pty.path));
    ASSERT_TRUE(wait_closed(id));
    EXPECT_TRUE(closed(id)[0].payload["error"].is_null());
    ASSERT_TRUE(reopened.has_value());
    EXPECT_EQ(*reopened, "");
  }
}

// The same fixture with ports that log their control lines. `lines` is initialised before SetUp
// runs, so the opener can share it.
class LineLinks : public Links {
 protected:
  std::shared_ptr<test::LineLog> lines = std::make_shared<test::LineLog>();
  void SetUp() override { manager = std::make_shared<SerialManager>(test::line_opener(lines)); }
};

TEST_F(LineLinks, LinesChangeInTheirOrderAtOpenAndClose) {
  const std::uint32_t id = open("/dev/ttyTNC0", 1200, true, false);
  // DTR is already given to the opener, then RTS is set before DTR. taken() empties the log, so
  // each later check sees only what its own step did.
  EXPECT_EQ(lines->taken(), (std::vector<std::string>{"open /dev/ttyTNC0 with DTR on", "RTS off", "DTR on"}));
  EXPECT_TRUE(run(serial_set_signals(manager, id, false, true)));
  EXPECT_EQ(lines->taken(), (std::vector<std::string>{"RTS on", "DTR off"}));
  // A line without a value is left as it is; with neither given, the command succeeds and touches
  // nothing.
  EXPECT_TRUE(run(serial_set_signals(manager, id, std::nullopt, std::nullopt)));
  EXPECT_TRUE(lines->taken().empty());
  EXPECT_TRUE(run(serial_close(manager, id)));
  // Closing lowers RTS only; DTR gets no change of its own.
  EXPECT_EQ(lines->taken(), (std::vector<std::string>{"RTS off"}));
}

// A change of the lines that comes after the close must not raise RTS again (on many radios RTS
// keys the transmitter), whether it found the link just before the close or asks after it; the
// answer names the port either way.
TEST_F(LineLinks, AClosedLinkTakesNoLineChange) {
  struct Case {
    const char* when;
    std::function<void(std::uint32_t)> close;
    bool looked_up_before;
  };
  const Case cases[] = {
      {"found just before serial_close", [&](std::uint32_t id) { EXPECT_TRUE(run(serial_close(manager, id))); }, true},
      {"asked after serial_close", [&](std::uint32_t id) { EXPECT_TRUE(run(serial_close(manager, id))); }, false},
      {"asked after a page load", [&](std::uint32_t) { close_all(*manager); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.when);
    const std::uint32_t id = open("/dev/ttyTNC0");
    // Keeping the link stands for a command that looked it up just before the close: the object
    // lives on, though the manager has let it go.
    auto link = manager->get(id);
    ASSERT_TRUE(link);
    c.close(id);
    // The open's own entries come first in the log, so only the last one belongs to the close.
    ASSERT_EQ(lines->taken().back(), "RTS off");
    std::optional<std::string> refused;
    if (c.looked_up_before) {
      // Calls set_lines on the kept link, past the lookup by id, so the refusal has to come from
      // the link itself.
      if (auto answer = set_lines(**link, std::nullopt, true); !answer) refused = answer.error();
    } else {
      if (auto answer = run(serial_set_signals(manager, id, std::nullopt, true)); !answer) refused = answer.error();
    }
    ASSERT_TRUE(refused);
    EXPECT_EQ(*refused, "/dev/ttyTNC0: could not set the control lines: the port was closed");
    EXPECT_TRUE(lines->taken().empty());
  }
  // Only the latest closes are remembered by port; an older id is just not open.
  for (std::size_t i = 0; i < SerialManager::kClosedRemembered; ++i) close_link(*manager, open("/dev/ttyTNC1"));
  // Id 1 belongs to the first case above. The closes since then number more than the manager
  // remembers, so its port name is gone.
  auto old = run(serial_set_signals(manager, 1, std::nullopt, true));
  ASSERT_FALSE(old);
  EXPECT_EQ(old.error(), "serial link 1 is not open");
}

// serial_close answers at once while a write holds the port; the write then ends at its next step,
// and RTS drops once it has let go.
TEST_F(LineLinks, ACloseAnswersAtOnceWhileAWriteHoldsThePort) {
  const std::uint32_t id = open("/dev/ttyTNC0");
  lines->hold(true);
  // "AAAA" decodes to three bytes. A held write takes just one when let go, so two are left and
  // the write needs another step, at which it finds the port closed.
  auto write = std::async(std::launch::async, [&] { return run(serial_write(manager, id, "AAAA")); });
  ASSERT_TRUE(lines->wait_until([&] { return lines->writing; })) << "the write never began";
  // Drops the open's entries, so that the close's "RTS off" can be compared with the whole log.
  lines->taken();

  // On its own thread, so a close that waits for the write fails the test after a minute and does
  // not hang it.
  auto closing = std::async(std::launch::async, [&] { return run(serial_close(manager, id)); });
  const bool answered = closing.wait_for(std::chrono::minutes(1)) == std::future_status::ready;
  // Must come before the assertion: leaving the test destroys both futures, which wait for their
  // threads, and a write still held would never end.
  lines->hold(false);
  ASSERT_TRUE(answered) << "the close waited for the write";
  EXPECT_TRUE(closing.get());
  auto written = write.get();
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "write to /dev/ttyTNC0 failed: the port was closed");
  // RTS may drop a little after the write has answered, so this waits for it. The predicate runs
  // under the log's mutex and must read `entries` directly, since taken() would lock it again.
  EXPECT_TRUE(lines->wait_until([&] { return lines->entries == std::vector<std::string>{"RTS off"}; }));
  ASSERT_TRUE(wait_closed(id));
  EXPECT_TRUE(closed(id)[0].payload["error"].is_null());
}

TEST_F(LineLinks, ARefusedRtsLeavesDtrAlone) {
  const std::uint32_t id = open("/dev/ttyTNC0");
  lines->taken();
  // Set only after the open, which sets RTS itself.
  lines->refuse_rts = true;
  auto answer = run(serial_set_signals(manager, id, true, true));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "/dev/ttyTNC0: could not set RTS on: refused");
  // A refused RTS notes nothing, so an empty log shows that DTR was not tried after it.
  EXPECT_TRUE(lines->taken().empty());
  // Even a request that changes nothing needs an open link.
  auto unknown = run(serial_set_signals(manager, 99, std::nullopt, std::nullopt));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "serial link 99 is not open");
}

// An open in flight while the window loads another page must not register; its id is spent.
TEST_F(LineLinks, AnOpenOvertakenByAPageLoadFailsWithRtsDropped) {
  std::mutex mutex;
  std::condition_variable changed;
  bool opening = false, page_loaded = false;
  // Opening /dev/ttyTNC1 takes until the page has loaded.
  manager = std::make_shared<SerialManager>([&](const std::string& path, std::uint32_t baud, const OpenSettings& s) {
    if (path == "/dev/ttyTNC1") {
      std::unique_lock lock(mutex);
      opening = true;
      changed.notify_all();
      changed.wait(lock, [&] { return page_loaded; });
    }
    return test::line_opener(lines)(path, baud, s);
  });
  EXPECT_EQ(open("/dev/ttyTNC0"), 1u);
  auto answer = std::make_shared<std::optional<Answer>>();
  auto done = std::make_shared<runtime::Event>();
  // The lambda captures nothing on purpose: its parameters are copied into the coroutine, while
  // captures would be gone with the temporary lambda. The shared pointers keep the answer and the
  // event alive until the task is done.
  runtime::spawn([](auto manager, auto sink, auto answer, auto done) -> runtime::Task<void> {
    *answer = co_await serial_open(manager, sink, "/dev/ttyTNC1", 9600, true, true);
    done->set();
  }(manager, events.sink(), answer, done));
  {
    std::unique_lock lock(mutex);
    // Only once the opener is running may the page load, or the open might begin after it and
    // succeed.
    changed.wait(lock, [&] { return opening; });
  }
  close_all(*manager);
  {
    std::lock_guard lock(mutex);
    page_loaded = true;
  }
  changed.notify_all();
  ASSERT_TRUE(run([](auto done) -> runtime::Task<bool> {
    co_await done->wait();
    co_return true;
  }(done)));
  ASSERT_FALSE(**answer);
  EXPECT_EQ((*answer)->error(), "failed to open /dev/ttyTNC1: the window loaded another page while it was opening");
  // The opener logs /dev/ttyTNC1 only after close_all has returned, so this last entry is that
  // port's, although the open asked for RTS on.
  EXPECT_EQ(lines->taken().back(), "RTS off");
  // /dev/ttyTNC0 had id 1 and the overtaken open used up 2.
  EXPECT_EQ(open("/dev/ttyTNC2"), 3u);
}

}  // namespace
}  // namespace serial
