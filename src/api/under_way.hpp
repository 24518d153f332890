#pragma once
// The page's requests under way. At most kMostAtOnce are sent at once, each on a thread of the
// blocking pool; the others wait their turn in the order the page made them, holding no thread,
// so requests that never get an answer cannot take every thread the page's databases and files
// need. A page load ends them all, waiting or sent.

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "runtime/runtime.hpp"

namespace api {

// Far more than the six connections a browser opens to one server, so a page written for a
// browser waits no longer here.
inline constexpr std::size_t kMostAtOnce = 16;

// The failure of a request a page load ended.
std::string ended_by_page_load(std::string_view host);

class UnderWay {
 public:
  // Raised when the request is to end: the page that made it has gone.
  using Stop = std::atomic<bool>;

  // A request's turn: while it lives, the request holds one of the places.
  class Turn {
   public:
    Turn(Turn&& other) noexcept;
    Turn& operator=(Turn&&) = delete;
    ~Turn();
    // Raised by a page load, before or while the request is sent.
    const Stop& stop() const { return *stop_; }

   private:
    friend class UnderWay;
    Turn(UnderWay* owner, std::shared_ptr<Stop> stop, bool placed);
    UnderWay* owner_;
    std::shared_ptr<Stop> stop_;
    bool placed_;  // holds a place (a request ended while waiting holds none)
  };

  explicit UnderWay(std::size_t most = kMostAtOnce) : most_(most) {}

  // Resumes the task when the request may be sent, or at once when a page load ends it first
  // (its stop raised).
  runtime::Task<Turn> wait_turn();

  // A page load: every request, waiting or sent, ends.
  void end_all();

  // How many wait for a place now: a test that needs them waiting waits for this.
  std::size_t waiting() const;

 private:
  struct Waiting {
    std::shared_ptr<Stop> stop;
    std::shared_ptr<bool> placed;  // set when it gets a place, before it resumes
    std::function<void()> resume;
  };

  void leave(const std::shared_ptr<Stop>& stop);

  const std::size_t most_;
  mutable std::mutex mutex_;
  std::set<std::shared_ptr<Stop>> sent_;  // guarded by mutex_
  std::deque<Waiting> waiting_;           // guarded by mutex_; in the page's order
};

}  // namespace api
