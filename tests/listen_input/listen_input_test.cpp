// The shared listening input on a fake opener: who opens a capture and who shares it, what
// each listener receives, losses, muting, device failures, and that nothing but another join
// waits for a device that is still opening.

#include "listen_input/listen_input.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fake_opener.hpp"
#include "recorded.hpp"

namespace listen_input {
namespace {

using namespace std::chrono_literals;
using test_support::FakeOpener;
using test_support::Recorded;

// The next block of a queue, waiting at most 30 s; none when it ended or nothing came.
std::optional<Block> next(common::Receiver<Block>& blocks) {
  return blocks.receive_or_give_up(std::chrono::steady_clock::now() + 30s);
}

// Whether `work` returns within 30 s; a call that hangs is left behind on its own thread.
bool returns(std::function<void()> work) {
  auto done = std::make_shared<std::promise<void>>();
  auto returned = done->get_future();
  std::thread([work = std::move(work), done] {
    work();
    done->set_value();
  }).detach();
  return returned.wait_for(30s) == std::future_status::ready;
}

// Whether the queue ends (after what it still holds) within 30 s.
bool ends(common::Receiver<Block> blocks) {
  auto shared = std::make_shared<common::Receiver<Block>>(std::move(blocks));
  return returns([shared] {
    while (shared->receive()) {
    }
  });
}

// The gone actions' texts, by sink name.
struct Told {
  Recorded<std::pair<std::string, std::string>> texts;
  Gone to(std::string sink) {
    return [this, sink](std::string text) { texts.add({sink, std::move(text)}); };
  }
};

struct Fixture {
  FakeOpener opener;
  Told told;
  std::shared_ptr<ListenInput> input = std::make_shared<ListenInput>(opener.opener());

  Joined join(const std::string& sink, const std::string& id = "A", const std::string& name = "N") {
    auto joined = input->join(sink, id, name, told.to(sink));
    EXPECT_TRUE(joined) << joined.error();
    return joined ? std::move(*joined) : Joined{};
  }
};

TEST(ListenInput, JoinMatrix) {
  struct Join {
    const char* sink;
    const char* id;
    const char* name;
  };
  struct Case {
    const char* what;
    std::vector<Join> joins;
    std::size_t opens;
    std::vector<bool> shared;
  };
  const Case cases[] = {
      {"same id and name", {{"sstv", "A", "N"}, {"cw", "A", "N"}}, 1, {false, true}},
      {"another name", {{"sstv", "A", "N"}, {"cw", "A", "N2"}}, 2, {false, false}},
      {"another id", {{"sstv", "A", "N"}, {"cw", "B", "N"}}, 2, {false, false}},
      {"names differ in case", {{"sstv", "A", "N"}, {"cw", "A", "n"}}, 2, {false, false}},
      {"one listener twice", {{"sstv", "A", "N"}, {"sstv", "A", "N"}}, 2, {false, false}},
      {"again beside another", {{"sstv", "A", "N"}, {"cw", "A", "N"}, {"sstv", "A", "N"}}, 1, {false, true, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    std::map<std::string, Joined> current;  // the newest join of each sink
    std::vector<Joined> replaced;
    for (std::size_t i = 0; i < c.joins.size(); ++i) {
      const auto& j = c.joins[i];
      Joined joined = f.join(j.sink, j.id, j.name);
      EXPECT_EQ(joined.shared, c.shared[i]) << "join " << i;
      EXPECT_EQ(joined.label, "Fake Input");
      EXPECT_EQ(joined.rate, 48000u);
      if (auto it = current.find(j.sink); it != current.end()) replaced.push_back(std::move(it->second));
      current[j.sink] = std::move(joined);
    }
    ASSERT_EQ(f.opener.opens(), c.opens);
    // Every live capture carries its own block to the listeners on it.
    for (std::size_t i = 0; i < f.opener.opens(); ++i) {
      if (!f.opener.stopped(i)) {
        EXPECT_TRUE(f.opener.push(i, Block{static_cast<float>(i)}));
      }
    }
    for (auto& [sink, joined] : current) {
      auto block = next(joined.blocks);
      ASSERT_TRUE(block) << sink;
      EXPECT_EQ(block->size(), 1u);
    }
    for (auto& old : replaced) EXPECT_TRUE(ends(std::move(old.blocks)));
  }
}

TEST(ListenInput, TheLastListenerToLeaveStopsTheCapture) {
  Fixture f;
  Joined sstv = f.join("sstv");
  Joined cw = f.join("cw");

  f.input->leave("sstv");
  EXPECT_TRUE(ends(std::move(sstv.blocks)));
  EXPECT_FALSE(f.opener.stopped(0));
  ASSERT_TRUE(f.opener.push(0, Block{0.5f}));
  auto block = next(cw.blocks);
  ASSERT_TRUE(block);
  EXPECT_EQ(*block, Block{0.5f});

  f.input->leave("sstv");  // a name no input has
  EXPECT_FALSE(f.opener.stopped(0));

  f.input->leave("cw");
  EXPECT_TRUE(f.opener.stopped(0));
  EXPECT_TRUE(ends(std::move(cw.blocks)));
  EXPECT_EQ(f.input->dropped("cw"), 0u);

  // The input was forgotten: the next listener opens it anew.
  Joined again = f.join("cw");
  EXPECT_FALSE(again.shared);
  EXPECT_EQ(f.opener.opens(), 2u);
  EXPECT_TRUE(f.told.texts.wait_for(0).empty());
}

TEST(ListenInput, ASlowListenerLosesItsOwnBlocksOnly) {
  Fixture f;
  Joined slow = f.join("sstv");
  Joined quick = f.join("cw");
  std::atomic<int> received{0};
  std::thread reader([&] {
    while (quick.blocks.receive()) ++received;
  });

  constexpr int kBlocks = 300;
  for (int i = 0; i < kBlocks; ++i) {
    // The quick listener keeps up: never more than 100 blocks ahead of it.
    while (i - received > 100) std::this_thread::yield();
    ASSERT_TRUE(f.opener.push(0, Block{static_cast<float>(i)}));
  }
  const std::uint32_t lost = kBlocks - kSinkBlocks;
  while (f.input->dropped("sstv") < lost) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(f.input->dropped("sstv"), lost);
  EXPECT_EQ(f.input->dropped("cw"), 0u);
  f.opener.set_overruns(0, 5);
  EXPECT_EQ(f.input->dropped("sstv"), lost + 5);
  EXPECT_EQ(f.input->dropped("cw"), 5u);
  EXPECT_EQ(f.input->dropped("nobody"), 0u);

  // The slow queue holds the first 256 blocks, in order.
  for (int i = 0; i < static_cast<int>(kSinkBlocks); ++i) {
    auto block = next(slow.blocks);
    ASSERT_TRUE(block);
    ASSERT_EQ(block->front(), static_cast<float>(i));
  }
  f.input->leave("cw");
  f.input->leave("sstv");
  reader.join();
  EXPECT_EQ(received, kBlocks);
}

TEST(ListenInput, SpreadDiscardsEverythingWhileMuted) {
  for (bool muted : {true, false}) {
    SCOPED_TRACE(muted ? "muted" : "not muted");
    auto [capture, blocks] = common::channel<Block>(1000);
    auto [sender, receiver] = common::channel<Block>(kSinkBlocks);
    auto sinks = std::make_shared<Sinks>();
    auto drops = std::make_shared<std::atomic<std::uint32_t>>(0);
    sinks->list.push_back(Sink{std::move(sender), "sstv", drops, [](std::string) {}});
    for (int i = 0; i < 300; ++i) capture.offer(Block{1.0f});
    capture.reset();
    // Returns once the capture's queue has ended and everything in it was handed on.
    spread(std::move(blocks), sinks, std::make_shared<std::atomic<bool>>(muted));
    EXPECT_EQ(*drops, muted ? 0u : 300u - kSinkBlocks);
    sinks->list.clear();  // the queue ends after what it holds
    int held = 0;
    while (receiver.receive()) ++held;
    EXPECT_EQ(held, muted ? 0 : static_cast<int>(kSinkBlocks));
  }
}

TEST(ListenInput, OneTransmissionAtATime) {
  Fixture f;
  std::optional<Transmitting> picture;
  {
    auto guard = f.input->transmitting("a picture");
    ASSERT_TRUE(guard);
    picture.emplace(std::move(*guard));
  }
  auto cw = f.input->transmitting("CW");
  ASSERT_FALSE(cw);
  EXPECT_EQ(cw.error(), "a picture is being sent");
  picture.reset();
  auto again = f.input->transmitting("CW");
  ASSERT_TRUE(again);
  auto third = f.input->transmitting("a picture");
  ASSERT_FALSE(third);
  EXPECT_EQ(third.error(), "CW is being sent");
}

TEST(ListenInput, AFailedDeviceTellsEveryListenerOnIt) {
  Fixture f;
  Joined sstv = f.join("sstv", "A", "N");
  Joined cw = f.join("cw", "A", "N");
  const std::string text = "the sound input \"Fake Input\" stopped: unplugged";
  f.opener.fail(0, text);

  auto told = f.told.texts.wait_for(2);
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[0], std::make_pair(std::string("sstv"), text));
  EXPECT_EQ(told[1], std::make_pair(std::string("cw"), text));
  EXPECT_TRUE(ends(std::move(sstv.blocks)));
  EXPECT_TRUE(ends(std::move(cw.blocks)));
  EXPECT_EQ(f.input->dropped("sstv"), 0u);
  EXPECT_FALSE(f.opener.stopped(0));  // the device had stopped by itself

  // The next join opens the input anew.
  Joined again = f.join("sstv", "A", "N");
  EXPECT_FALSE(again.shared);
  EXPECT_EQ(f.opener.opens(), 2u);
}

TEST(ListenInput, AFailedDeviceLeavesOtherInputsAlone) {
  Fixture f;
  Joined sstv = f.join("sstv", "A", "N");
  Joined cw = f.join("cw", "B", "N");
  f.opener.fail(0, "gone");
  EXPECT_TRUE(ends(std::move(sstv.blocks)));
  ASSERT_TRUE(f.opener.push(1, Block{0.25f}));
  auto block = next(cw.blocks);
  ASSERT_TRUE(block);
  EXPECT_EQ(*block, Block{0.25f});
  auto told = f.told.texts.wait_for(1);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].first, "sstv");
}

TEST(ListenInput, AFailureReportAfterLeaveDoesNothing) {
  Fixture f;
  Joined sstv = f.join("sstv");
  f.input->leave("sstv");
  f.opener.fail(0, "late report");
  Joined cw = f.join("cw");
  EXPECT_FALSE(cw.shared);
  ASSERT_TRUE(f.opener.push(1, Block{1.0f}));
  EXPECT_TRUE(next(cw.blocks));
  EXPECT_TRUE(f.told.texts.wait_for(0).empty());
}

TEST(ListenInput, OpenerErrorsComeBackUnchanged) {
  Fixture f;
  f.opener.set_error("the sound devices did not open in time");
  auto joined = f.input->join("sstv", "A", "N", f.told.to("sstv"));
  ASSERT_FALSE(joined);
  EXPECT_EQ(joined.error(), "the sound devices did not open in time");
  EXPECT_EQ(f.input->dropped("sstv"), 0u);

  f.opener.set_error(std::nullopt);
  Joined cw = f.join("cw");
  EXPECT_FALSE(cw.shared);
}

TEST(ListenInput, ADeviceThatFailsWhileOpeningFailsTheJoin) {
  Fixture f;
  f.opener.fail_while_opening("the sound input \"Fake Input\" stopped: unplugged");
  auto joined = f.input->join("sstv", "A", "N", f.told.to("sstv"));
  ASSERT_FALSE(joined);
  EXPECT_EQ(joined.error(), "the sound input \"Fake Input\" stopped: unplugged");
  EXPECT_TRUE(f.told.texts.wait_for(0).empty());

  Joined again = f.join("sstv");
  EXPECT_FALSE(again.shared);
  EXPECT_EQ(f.opener.opens(), 2u);
}

// A device that fails after its opener returned but before the join has listed it: the join
// fails with its text, as when it fails while opening, and no listener waits on a dead input.
TEST(ListenInput, ADeviceThatFailsBeforeItIsListedFailsTheJoin) {
  FakeOpener opener;
  Told told;
  const std::string unplugged = "the sound input \"Fake Input\" stopped: unplugged";
  auto input = std::make_shared<ListenInput>(opener.opener(), [&] { opener.fail(0, unplugged); });
  auto joined = input->join("sstv", "A", "N", told.to("sstv"));
  ASSERT_FALSE(joined) << "the listener's queue would never end";
  EXPECT_EQ(joined.error(), unplugged);
  EXPECT_TRUE(told.texts.wait_for(0).empty());
  EXPECT_EQ(input->dropped("sstv"), 0u);
}

// Opening a device may take 15 s; the statistics on the main thread, leaving and device
// failures must not wait for it.
TEST(ListenInput, OnlyJoinsWaitForADeviceThatIsOpening) {
  Fixture f;
  Joined cw = f.join("cw", "B", "N");
  f.opener.hold();
  auto joining = std::async(std::launch::async, [&] { return f.input->join("sstv", "A", "N", f.told.to("sstv")); });
  ASSERT_TRUE(f.opener.wait_opening());

  EXPECT_TRUE(returns([&] { EXPECT_EQ(f.input->dropped("cw"), 0u); }));
  EXPECT_TRUE(returns([&] { f.input->leave("nobody"); }));
  EXPECT_TRUE(returns([&] { f.opener.fail(0, "unplugged"); }));
  auto told = f.told.texts.wait_for(1);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0], std::make_pair(std::string("cw"), std::string("unplugged")));

  f.opener.release();
  auto joined = joining.get();
  ASSERT_TRUE(joined) << joined.error();
  EXPECT_FALSE(joined->shared);
  ASSERT_TRUE(f.opener.push(1, Block{2.0f}));
  EXPECT_TRUE(next(joined->blocks));
}

// Joins, leaves, device failures, losses and statistics from many threads at once, meant for
// the thread sanitizer as much as for the end state: every capture ends stopped or failed.
TEST(ListenInput, ManyThreadsAtOnce) {
  Fixture f;
  std::atomic<bool> done{false};
  std::atomic<int> gone_calls{0};
  auto worker = [&](unsigned seed) {
    std::mt19937 random(seed);
    std::vector<Joined> kept;
    for (int i = 0; i < 150; ++i) {
      const char* sink = random() % 2 ? "sstv" : "cw";
      const char* id = random() % 2 ? "A" : "B";
      switch (random() % 4) {
        case 0:
        case 1:
          if (auto joined = f.input->join(sink, id, "N", [&](std::string) { ++gone_calls; })) {
            kept.push_back(std::move(*joined));
          }
          break;
        case 2: f.input->leave(sink); break;
        case 3: (void)f.input->dropped(sink); break;
      }
      if (kept.size() > 4) kept.erase(kept.begin());
    }
  };
  std::thread devices([&] {
    std::mt19937 random(99);
    while (!done) {
      const std::size_t n = f.opener.opens();
      if (n == 0) continue;
      const std::size_t i = random() % n;
      if (random() % 50 == 0) f.opener.fail(i, "unplugged");
      else f.opener.push(i, Block(64, 0.1f));
    }
  });
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < 4; ++t) workers.emplace_back(worker, t + 1);
  for (auto& w : workers) w.join();
  done = true;
  devices.join();

  f.input->leave("sstv");
  f.input->leave("cw");
  EXPECT_EQ(f.input->dropped("sstv"), 0u);
  EXPECT_EQ(f.input->dropped("cw"), 0u);
  for (std::size_t i = 0; i < f.opener.opens(); ++i) {
    auto capture = f.opener.capture(i);
    std::lock_guard lock(capture->mutex);
    EXPECT_FALSE(capture->sender) << "capture " << i << " still runs";
  }
  EXPECT_LE(gone_calls, static_cast<int>(2 * f.opener.opens()));
}

}  // namespace
}  // namespace listen_input
