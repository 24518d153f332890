#pragma once
// Whether the page statement running on this thread has to stop, as seen from inside one
// function call: the engine's progress handler only looks between jumps of its program, and a
// row may call thousands of functions, or one long one, without a jump.

#include <cstddef>

#include <sqlite3.h>

#include "db/page_connection.hpp"

namespace db {

class StatementClock {
 public:
  // Work (bytes or steps) between two looks at the clock: about a millisecond's.
  static constexpr std::size_t kWorkBetweenLooks = std::size_t{1} << 20;
  // Calls between two looks at the clock when each is short.
  static constexpr unsigned kCallsBetweenLooks = 64;

  StatementClock() : running_(PageConnection::running_here()) {}

  // At the start of a call with these arguments: whether the statement must stop. Looks at
  // the clock once the calls since the last look reach kCallsBetweenLooks, or their text and
  // blob arguments kWorkBetweenLooks bytes (so a call on a large value always looks), so that
  // a short call costs next to nothing. A bare connection (no page statement on this thread)
  // is never out of time.
  bool out_of_time_at_call(int argc, sqlite3_value** argv);

  // Work inside the engine that is no function call (a comparison of two values): counts `work`
  // with the calls' and looks at the clock once they reach kWorkBetweenLooks.
  static bool out_of_time_after_work(std::size_t work);

  // Counts `work` done inside one call and looks at the clock once per kWorkBetweenLooks.
  bool out_of_time_after(std::size_t work) {
    done_ += work;
    if (done_ < kWorkBetweenLooks) return false;
    done_ = 0;
    return running_ != nullptr && running_->out_of_time();
  }

 private:
  const PageConnection* const running_;
  std::size_t done_ = 0;
};

// Fails the call as a stop: the statement then reads as stopped, with the stop's cause, and
// ends as the progress handler would have ended it.
inline void stop_call(sqlite3_context* context) { sqlite3_result_error_code(context, SQLITE_INTERRUPT); }

}  // namespace db
