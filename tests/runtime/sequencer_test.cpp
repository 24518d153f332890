// Lines of tasks on the run time's own worker threads: the order the tickets were taken is
// the order the tasks run, whatever order they start in.

#include "runtime/sequencer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "runtime/event.hpp"
#include "runtime/runtime.hpp"

namespace runtime {
namespace {

using namespace std::chrono_literals;

struct Log {
  std::mutex mutex;
  std::vector<int> order;
  int inside = 0;
  int most_inside = 0;
  std::atomic<int> finished = 0;
  Event all_done;
};

RUNTIME_FRAME_WARNING_OFF
Task<void> run_one(Sequencer& lines, Sequencer::Ticket ticket, int number, std::shared_ptr<Log> log, int total) {
  {
    auto turn = co_await lines.wait(std::move(ticket));
    {
      std::lock_guard lock(log->mutex);
      log->order.push_back(number);
      log->most_inside = std::max(log->most_inside, ++log->inside);
    }
    // Holds the turn across a suspension, as a write to a slow peer does.
    co_await sleep(100us);
    std::lock_guard lock(log->mutex);
    --log->inside;
  }
  if (++log->finished == total) log->all_done.set();
}
RUNTIME_FRAME_WARNING_ON

bool wait_for(Event& event) {
  return block_on(
             [](Event& event) -> Task<bool> {
               co_await event.wait();
               co_return true;
             }(event),
             60s)
      .has_value();
}

TEST(Sequencer, TasksRunInTicketOrderWhateverOrderTheyStart) {
  constexpr int kTasks = 60;
  Sequencer lines;
  auto log = std::make_shared<Log>();
  std::vector<std::optional<Sequencer::Ticket>> tickets;
  for (int i = 0; i < kTasks; ++i) tickets.emplace_back(lines.take("link 1"));
  // Started last ticket first, on several worker threads at once.
  for (int i = kTasks - 1; i >= 0; --i) spawn(run_one(lines, std::move(*tickets[i]), i, log, kTasks));
  ASSERT_TRUE(wait_for(log->all_done));
  std::vector<int> expected(kTasks);
  for (int i = 0; i < kTasks; ++i) expected[i] = i;
  EXPECT_EQ(log->order, expected);
  EXPECT_EQ(log->most_inside, 1);
}

TEST(Sequencer, ATicketGivenUpDoesNotHoldUpTheOnesBehindIt) {
  Sequencer lines;
  auto log = std::make_shared<Log>();
  auto first = lines.take("db notes");
  std::optional<Sequencer::Ticket> given_up = lines.take("db notes");
  auto third = lines.take("db notes");
  spawn(run_one(lines, std::move(third), 3, log, 2));
  given_up.reset();
  spawn(run_one(lines, std::move(first), 1, log, 2));
  ASSERT_TRUE(wait_for(log->all_done));
  EXPECT_EQ(log->order, (std::vector<int>{1, 3}));
  // The line is empty again: a new ticket gets its turn at once.
  auto again = std::make_shared<Log>();
  spawn(run_one(lines, lines.take("db notes"), 4, again, 1));
  ASSERT_TRUE(wait_for(again->all_done));
}

// A page load finds the databases that still have calls to run, open or not yet opened.
TEST(Sequencer, NamesTheLinesThatStillHaveCallsToRun) {
  Sequencer lines;
  auto log = std::make_shared<Log>();
  std::optional<Sequencer::Ticket> b = lines.take("db b");
  std::optional<Sequencer::Ticket> a = lines.take("db a");
  auto serial = lines.take("serial 1");
  EXPECT_EQ(lines.queued("db "), (std::vector<std::string>{"db a", "db b"}));
  b.reset();
  EXPECT_EQ(lines.queued("db "), (std::vector<std::string>{"db a"}));
  spawn(run_one(lines, std::move(*a), 1, log, 1));
  ASSERT_TRUE(wait_for(log->all_done));
  EXPECT_TRUE(lines.queued("db ").empty());
  EXPECT_EQ(lines.queued(""), (std::vector<std::string>{"serial 1"}));
}

TEST(Sequencer, LinesDoNotWaitForEachOther) {
  Sequencer lines;
  auto held = std::make_shared<Event>();
  auto release = std::make_shared<Event>();
  auto released = std::make_shared<Event>();
  spawn([](Sequencer& lines, Sequencer::Ticket ticket, auto held, auto release, auto released) -> Task<void> {
    {
      auto turn = co_await lines.wait(std::move(ticket));
      held->set();
      co_await release->wait();
    }
    released->set();
  }(lines, lines.take("serial 1"), held, release, released));
  ASSERT_TRUE(wait_for(*held));
  auto other = std::make_shared<Log>();
  spawn(run_one(lines, lines.take("serial 2"), 1, other, 1));
  EXPECT_TRUE(wait_for(other->all_done));
  release->set();
  ASSERT_TRUE(wait_for(*released));
}

}  // namespace
}  // namespace runtime
