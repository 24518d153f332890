/*
 * Tallies calls and work per thread rather than per function object, so that many short calls
 * together earn one look at the running page statement's clock.
 */
#include "db/statement_clock.hpp"

namespace db {
namespace {

// Since the last look at the clock on this thread.
thread_local unsigned calls_unlooked = 0;
thread_local std::size_t work_unlooked = 0;

}  // namespace

bool StatementClock::out_of_time_at_call(int argc, sqlite3_value** argv) {
  if (running_ == nullptr) return false;
  for (int i = 0; i < argc; ++i) {
    const int type = sqlite3_value_type(argv[i]);
    // Asking a number for its bytes would convert it to text, so only text and blobs are measured.
    if (type == SQLITE_TEXT || type == SQLITE_BLOB) work_unlooked += static_cast<std::size_t>(sqlite3_value_bytes(argv[i]));
  }
  if (++calls_unlooked < kCallsBetweenLooks && work_unlooked < kWorkBetweenLooks) return false;
  calls_unlooked = 0;
  work_unlooked = 0;
  return running_->out_of_time();
}

bool StatementClock::out_of_time_after_work(std::size_t work) {
  work_unlooked += work;
  if (work_unlooked < kWorkBetweenLooks) return false;
  work_unlooked = 0;
  const PageConnection* running = PageConnection::running_here();
  return running != nullptr && running->out_of_time();
}

}  // namespace db
