// Stopping the run time at quit. Its own program: a stopped run time stays stopped.
//
// What the process takes down after the stop stands for its statics: a witness that says when
// it is gone. Work that reached it afterwards would find it so.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include "gate.hpp"
#include "runtime/blocking_pool.hpp"
#include "runtime/runtime.hpp"

namespace runtime {
namespace {

using namespace std::chrono_literals;

// A safety net only: every wait below ends on its condition.
constexpr auto kNet = 60s;

struct Witness {
  std::atomic<bool> alive{true};
  ~Witness() { alive = false; }
};

using test_support::Gate;

// Work dropped unrun lets go of what it holds at once: the token's count is back to one.
bool dropped(const std::shared_ptr<int>& token) { return token.use_count() == 1; }

TEST(BlockingPoolStop, WaitingJobsNeverRunAndRunningOnesEndFirst) {
  BlockingPool pool(1);  // one thread: the second job waits in the queue
  Gate gate;
  std::promise<void> started;
  std::atomic<bool> first_done{false};
  std::atomic<bool> second_ran{false};
  auto token = std::make_shared<int>(0);
  pool.post([&] {
    started.set_value();
    gate.pass();
    first_done = true;
  });
  pool.post([&second_ran, token] { second_ran = true; });
  started.get_future().wait();

  std::thread opener([&] {
    // The gate opens once the stop has dropped the waiting job.
    while (!dropped(token)) std::this_thread::yield();
    gate.let_through();
  });
  EXPECT_TRUE(pool.stop(std::chrono::steady_clock::now() + kNet));
  opener.join();
  EXPECT_TRUE(first_done) << "the stop returned while a job still ran";
  EXPECT_FALSE(second_ran);

  pool.post([&second_ran, token] { second_ran = true; });
  EXPECT_TRUE(dropped(token)) << "a job given after the stop was kept";
  EXPECT_FALSE(second_ran);
}

TEST(RuntimeStop, NoWorkRunsAfterTheStop) {
  auto& rt = Runtime::global();
  auto witness = std::make_unique<Witness>();
  Witness* seen = witness.get();
  Gate task_gate;
  Gate job_gate;
  std::promise<void> task_started;
  std::promise<void> job_started;
  std::atomic<bool> task_done{false};
  std::atomic<bool> job_done{false};
  std::atomic<bool> found_gone{false};

  // A task on a worker thread and a blocking job, each still running when the stop begins.
  spawn(std::function<void()>([&] {
    task_started.set_value();
    task_gate.pass();
    if (!seen->alive) found_gone = true;
    task_done = true;
  }));
  rt.blocking().post([&] {
    job_started.set_value();
    job_gate.pass();
    if (!seen->alive) found_gone = true;
    job_done = true;
  });
  task_started.get_future().wait();
  job_started.get_future().wait();

  std::thread opener([&] {
    while (!rt.stopping()) std::this_thread::yield();
    task_gate.let_through();
    job_gate.let_through();
  });
  EXPECT_TRUE(rt.stop(std::chrono::steady_clock::now() + kNet));
  opener.join();
  EXPECT_TRUE(task_done) << "the stop returned while a task still ran";
  EXPECT_TRUE(job_done) << "the stop returned while a blocking job still ran";
  witness.reset();  // the process's statics go

  auto token = std::make_shared<int>(0);
  spawn(std::function<void()>([token] {}));
  EXPECT_TRUE(dropped(token)) << "a task given after the stop was kept";
  spawn([](std::shared_ptr<int>) -> Task<void> { co_return; }(token));
  EXPECT_TRUE(dropped(token)) << "a coroutine given after the stop was kept";
  rt.blocking().post([token] {});
  EXPECT_TRUE(dropped(token)) << "a blocking job given after the stop was kept";
  EXPECT_FALSE(found_gone);
}

}  // namespace
}  // namespace runtime
