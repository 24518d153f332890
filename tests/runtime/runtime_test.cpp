/*
 * Runs work on the blocking pool and checks what a waiting caller gets back. The `blocking` helper
 * wraps a function in a task, and `block_on` drives that task from the test thread. Its result has
 * two layers: the outer one is empty when the time limit passed, the inner one holds the work's
 * value or its error text.
 */
#include "runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

namespace runtime {
namespace {

Task<std::expected<int, std::string>> blocking(std::function<std::expected<int, std::string>()> work) {
  co_return co_await spawn_blocking<int>("counting sheep", std::move(work));
}

TEST(Runtime, BlockingWorkGivesItsResult) {
  auto ok = block_on(blocking([] { return std::expected<int, std::string>(42); }), std::chrono::seconds(10));
  ASSERT_TRUE(ok);
  EXPECT_EQ(**ok, 42);
  auto failed = block_on(blocking([] { return std::expected<int, std::string>(std::unexpected("no sheep")); }),
                         std::chrono::seconds(10));
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->error(), "no sheep");
}

TEST(Runtime, BlockingWorkThatDoesNotFinishNamesItsWord) {
  auto result = block_on(blocking([]() -> std::expected<int, std::string> { throw std::runtime_error("the fence fell"); }),
                         std::chrono::seconds(10));
  ASSERT_TRUE(result);
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error(), "counting sheep did not finish: the fence fell");
}

TEST(Runtime, BlockOnGivesUpAtItsLimit) {
  auto slow = []() -> Task<int> {
    // Forty times the limit of 50 ms, so the wait runs out long before the task could return 1.
    co_await sleep(std::chrono::seconds(2));
    co_return 1;
  };
  EXPECT_FALSE(block_on(slow(), std::chrono::milliseconds(50)));
}

TEST(Runtime, LongBlockingWorkDoesNotStarveOthers) {
  std::atomic<bool> release{false};
  std::vector<std::future<void>> parked;
  for (int i = 0; i < 12; ++i) {
    auto done = std::make_shared<std::promise<void>>();
    parked.push_back(done->get_future());
    // `done` is shared because the promise must outlive this pass of the loop.
    Runtime::global().blocking().post([&release, done] {
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      done->set_value();
    });
  }
  auto quick = block_on(blocking([] { return std::expected<int, std::string>(7); }), std::chrono::seconds(10));
  release = true;
  // The parked jobs read `release`: they end before it does.
  for (auto& job : parked) job.wait();
  // Checked only after the parked jobs have ended: a failed ASSERT returns at once and would
  // destroy `release` under them.
  ASSERT_TRUE(quick);
  EXPECT_EQ(**quick, 7);
}

}  // namespace
}  // namespace runtime
