#pragma once
// Turns at work that holds a thread of the blocking pool for long (requests, downloads): at
// most so many tasks go on at once; the others wait their turn in the order they asked,
// suspended and holding no thread, so work that never ends cannot take every thread the
// host's other work needs. A waiting task can be ended, alone or with all the others.

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>

#include "runtime/runtime.hpp"

namespace runtime {

class Turns {
 public:
  // Raised when the work is to end, before or after it got its turn.
  using Stop = std::atomic<bool>;

  // A task's turn: while it lives, the task holds one of the places.
  class Turn {
   public:
    Turn(Turn&& other) noexcept;
    Turn& operator=(Turn&&) = delete;
    ~Turn();
    // Raised by end or end_all, before or while the work runs.
    const Stop& stop() const { return *stop_; }

   private:
    friend class Turns;
    Turn(Turns* owner, std::shared_ptr<Stop> stop, bool placed);
    Turns* owner_;
    std::shared_ptr<Stop> stop_;
    bool placed_;  // holds a place (work ended while it waited holds none)
  };

  explicit Turns(std::size_t most) : most_(most) {}

  // Resumes the task when its work may go on, or at once when `stop` is raised first (by end
  // or end_all, also before the call): then it holds no place.
  Task<Turn> wait_turn(std::shared_ptr<Stop> stop = std::make_shared<Stop>(false));

  // Raises `stop`; the task waiting with it, if any, resumes at once.
  void end(const std::shared_ptr<Stop>& stop);
  // Every task, waiting or at work, has its stop raised; the waiting ones resume at once.
  void end_all();

  // How many wait for a place now, and how many hold one: a test that needs them so waits
  // for these.
  std::size_t waiting() const;
  std::size_t placed() const;

 private:
  struct Waiting {
    std::shared_ptr<Stop> stop;
    std::shared_ptr<bool> placed;  // set when it gets a place, before it resumes
    std::function<void()> resume;
  };

  void leave(const std::shared_ptr<Stop>& stop);

  const std::size_t most_;
  mutable std::mutex mutex_;
  std::set<std::shared_ptr<Stop>> placed_;  // guarded by mutex_
  std::deque<Waiting> waiting_;             // guarded by mutex_; in the order they asked
};

}  // namespace runtime
