#pragma once
// A piece of work on a thread of its own that can be asked to stop (an SSTV or CW
// transmission, a listening session).

#include <atomic>
#include <memory>
#include <thread>

namespace common {

struct Job {
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::thread thread;

  // Raises the stop flag and waits for the thread to end.
  void stop_and_join() {
    *stop = true;
    if (thread.joinable()) thread.join();
  }
};

}  // namespace common
