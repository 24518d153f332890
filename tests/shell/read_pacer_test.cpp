#include "shell/read_pacer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace shell {
namespace {

// A pacer of 120 bytes, 20 of them for small answers (large reads wait at 100), whose round trips
// wait until the test answers them, and a log of the reads that went on.
struct Paced {
  std::vector<std::function<void()>> trips;
  std::vector<std::string> went;
  ReadPacer pacer{120, 20, [this](std::function<void()> answered) { trips.push_back(std::move(answered)); }};

  ReadPacer::Ticket ask(const std::string& name, std::uint64_t count, bool small = false) {
    return pacer.ask(count, small, [this, name] { went.push_back(name); });
  }
  void answer(std::size_t trip) {
    auto answered = std::move(trips.at(trip));
    answered();
  }
};

// The map's small reads, one after another, from a page that takes what it gets: the round trip
// goes out half way to the limit and is back before any read waits.
TEST(ReadPacer, ReadsOfAPageThatTakesWhatItGetsNeverWait) {
  Paced p;
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(p.ask("small", 8), 0u) << i;
    p.pacer.done(8, 8);
    if (p.pacer.round_trip_in_flight()) p.answer(p.trips.size() - 1);
  }
  EXPECT_EQ(p.went.size(), 1000u);
  EXPECT_EQ(p.trips.size(), 1000u * 8 / 56);  // one each 56 bytes: the first 8-byte step past 50
}

TEST(ReadPacer, AReadPastTheLimitWaitsForTheRoundTripAfterWhatWasHanded) {
  Paced p;
  EXPECT_EQ(p.ask("a", 40), 0u);
  p.pacer.done(40, 40);
  EXPECT_EQ(p.ask("b", 50), 0u);  // under way, not yet handed
  EXPECT_TRUE(p.trips.empty());   // 40 handed: not yet half the limit
  EXPECT_NE(p.ask("c", 20), 0u);  // 40 + 50 + 20 > 100
  ASSERT_EQ(p.trips.size(), 1u);  // marks the 40 handed, not b's 50 still on the way
  EXPECT_EQ(p.went, (std::vector<std::string>{"a", "b"}));

  p.pacer.done(50, 50);
  EXPECT_EQ(p.trips.size(), 1u);  // one round trip at a time
  p.answer(0);
  EXPECT_EQ(p.went, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(p.pacer.untaken(), 70u);            // b's 50, handed after the mark, and c's 20
  EXPECT_TRUE(p.pacer.round_trip_in_flight());  // b's 50 are half the limit: marked at once
  EXPECT_EQ(p.trips.size(), 2u);
}

TEST(ReadPacer, WaitingReadsGoInTheOrderTheyCame) {
  Paced p;
  EXPECT_EQ(p.ask("a", 100), 0u);
  p.pacer.done(100, 100);
  EXPECT_NE(p.ask("b", 70), 0u);
  EXPECT_NE(p.ask("c", 10), 0u);  // would fit after b, but b came first
  EXPECT_NE(p.ask("d", 40), 0u);
  p.answer(0);
  EXPECT_EQ(p.went, (std::vector<std::string>{"a", "b", "c"}));  // d waits behind the 80 on their way
  EXPECT_EQ(p.trips.size(), 1u);                                 // nothing more handed to mark yet
  p.pacer.done(70, 70);
  ASSERT_EQ(p.trips.size(), 2u);
  EXPECT_EQ(p.went.size(), 3u);
  p.pacer.done(10, 10);
  p.answer(1);  // confirms the 70 handed before it, not the 10 after
  EXPECT_EQ(p.went, (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(p.pacer.untaken(), 50u);
}

TEST(ReadPacer, AWaitingReadThatGivesUpLetsTheNextGo) {
  Paced p;
  EXPECT_EQ(p.ask("a", 90), 0u);
  p.pacer.done(90, 90);
  const auto big = p.ask("big", 50);
  const auto small = p.ask("small", 10);
  EXPECT_TRUE(p.pacer.withdraw(big));
  EXPECT_EQ(p.went, (std::vector<std::string>{"a", "small"}));
  EXPECT_FALSE(p.pacer.withdraw(small));  // gone on already
  EXPECT_FALSE(p.pacer.withdraw(big));
  p.answer(0);  // a late answer changes nothing for them
  EXPECT_EQ(p.went.size(), 2u);
}

// The map's tile reads and the calls' answers pass the large reads that wait, within their room.
TEST(ReadPacer, SmallAnswersPassWaitingLargeReadsWithinTheirRoom) {
  Paced p;
  EXPECT_EQ(p.ask("large", 100), 0u);
  p.pacer.done(100, 100);
  EXPECT_NE(p.ask("next large", 10), 0u);
  EXPECT_EQ(p.ask("tile", 15, true), 0u);
  EXPECT_NE(p.ask("answer", 10, true), 0u);  // 125 > 120
  p.pacer.done(15, 15);
  EXPECT_EQ(p.went, (std::vector<std::string>{"large", "tile"}));
  p.answer(0);  // the 100 taken: the small one first, then the large one
  EXPECT_EQ(p.went, (std::vector<std::string>{"large", "tile", "answer", "next large"}));
}

TEST(ReadPacer, AReadLargerThanTheLimitAsksForTheLimit) {
  Paced p;
  EXPECT_EQ(p.ask("huge", 1000), 0u);
  EXPECT_EQ(p.pacer.untaken(), 100u);
  p.pacer.done(1000, 100);
  EXPECT_EQ(p.pacer.untaken(), 100u);
}

}  // namespace
}  // namespace shell
