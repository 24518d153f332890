#pragma once
// The progress reports of a transmission, on a thread of their own: one at once, then one per
// period until the transmission ends.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace sending {

class Reporter {
 public:
  // Starts reporting; when the thread cannot start, there are simply no reports.
  Reporter(std::string name, std::chrono::milliseconds period, std::function<void()> report);
  // Ends the reports and waits for the thread.
  ~Reporter();
  Reporter(const Reporter&) = delete;
  Reporter& operator=(const Reporter&) = delete;

  void end();

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    bool running = true;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::thread thread_;
};

}  // namespace sending
