// The task lock and the one-time signal, on the run time's own worker threads.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "runtime/async_mutex.hpp"
#include "runtime/event.hpp"
#include "runtime/runtime.hpp"

namespace runtime {
namespace {

using namespace std::chrono_literals;

// Each holder suspends while it holds the lock; no other holder may get in meanwhile.
TEST(AsyncMutex, HoldersNeverOverlap) {
  constexpr int kTasks = 40;
  auto lock = std::make_shared<AsyncMutex>();
  auto all_done = std::make_shared<Event>();
  auto inside = std::make_shared<std::atomic<int>>(0);
  auto most_inside = std::make_shared<std::atomic<int>>(0);
  auto finished = std::make_shared<std::atomic<int>>(0);
  for (int i = 0; i < kTasks; ++i) {
    // The lambda captures nothing and takes the pointers as parameters. Parameters are copied into
    // the coroutine's frame, while a closure's captures would be gone once this statement ends.
    spawn([](auto lock, auto inside, auto most_inside, auto finished, auto all_done) -> Task<void> {
      {
        auto guard = co_await lock->lock();
        const int now = ++*inside;
        // A separate read and write, not one atomic maximum; the held lock keeps another holder
        // from writing in between.
        if (now > *most_inside) *most_inside = now;
        co_await sleep(1ms);
        --*inside;
      }
      // Counted outside the guard's scope, so the lock is free by then. Each increment gives a
      // different number, so just the task that reaches 40 sets the event.
      if (++*finished == kTasks) all_done->set();
    }(lock, inside, most_inside, finished, all_done));
  }
  auto waited = block_on(
      [](auto all_done) -> Task<bool> {
        co_await all_done->wait();
        co_return true;
      }(all_done),
      std::chrono::seconds(60));
  ASSERT_TRUE(waited);
  EXPECT_EQ(*most_inside, 1);
  // Free again: one more lock is granted at once.
  EXPECT_TRUE(block_on(
      [](auto lock) -> Task<bool> {
        auto guard = co_await lock->lock();
        co_return true;
      }(lock),
      std::chrono::seconds(60)));
}

TEST(Event, WakesEveryWaiterWhetherItCameBeforeOrAfter) {
  auto event = std::make_shared<Event>();
  auto early = std::make_shared<std::atomic<int>>(0);
  auto both_woke = std::make_shared<Event>();
  for (int i = 0; i < 2; ++i) {
    spawn([](auto event, auto early, auto both_woke) -> Task<void> {
      co_await event->wait();
      if (++*early == 2) both_woke->set();
    }(event, early, both_woke));
  }
  // Holds whether or not the two tasks have reached their wait yet, since nothing has set the
  // event.
  EXPECT_EQ(*early, 0);
  event->set();
  EXPECT_TRUE(block_on(
      [](auto both_woke) -> Task<bool> {
        co_await both_woke->wait();
        co_return true;
      }(both_woke),
      std::chrono::seconds(60)));
  // This waiter comes after `set` and relies on the event staying set; otherwise the result would
  // be empty after 60 seconds.
  EXPECT_TRUE(block_on(
      [](auto event) -> Task<bool> {
        co_await event->wait();
        co_return true;
      }(event),
      std::chrono::seconds(60)));
}

}  // namespace
}  // namespace runtime
