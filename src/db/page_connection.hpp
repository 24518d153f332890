#pragma once
// One open page database: its connection, the lock its statements run under, and how another
// thread stops a running statement (at the statement limit, or when the program ends) without
// waiting for it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "db/connection.hpp"
#include "db/statement.hpp"

namespace db {

// "database '{}' is not open; call db_open first"
std::string not_open(const std::string& name);

class PageConnection {
 public:
  using Work = std::function<std::expected<nlohmann::ordered_json, std::string>(sqlite3* db, const StopCause& stopped)>;

  // `limit`: the longest one statement may run.
  PageConnection(std::string name, Connection connection, std::chrono::milliseconds limit);
  // Rolls back what the page left open, then closes.
  ~PageConnection();
  PageConnection(const PageConnection&) = delete;
  PageConnection& operator=(const PageConnection&) = delete;

  // Runs one statement's work under the lock; the engine stops it at the statement limit or
  // after stop(). Fails with "database '{}' is not open; call db_open first" when the
  // connection was closed meanwhile.
  std::expected<nlohmann::ordered_json, std::string> run(const Work& work);

  // From any thread, at once: stops the running statement and any later one, for good; the
  // program is ending.
  void stop();

  // The page statement running on this thread, if any, for work inside the engine that the
  // progress handler does not reach (one function call, one allocation).
  static const PageConnection* running_here();
  // Whether the running statement is past its limit or stopped.
  bool out_of_time() const;
  // Work inside the engine that cannot fail its statement (a comparison) gave up part-way, past
  // the statement's time, and answered at random: the statement must not succeed, and what it
  // wrote must not stay (a statement past its time commits nothing).
  void cut_short() const { cut_short_ = true; }
  bool was_cut_short() const { return cut_short_; }

  // Once a running statement has let go: rolls back a transaction the page left open and closes.
  // Whether there was one.
  bool close_rolling_back();

  // Closes once a running statement has let go; the engine rolls back what is left open.
  void close();

 private:
  static int on_progress(void* self);
  static int on_commit(void* self);
  std::string stop_cause() const;
  // Takes the connection out, so stop() no longer reaches it; under the lock.
  sqlite3* take();
  void finish(sqlite3* db, bool roll_back) const;

  const std::string name_;
  const std::chrono::milliseconds limit_;
  std::mutex use_;    // held by a statement and by the closing
  std::mutex reach_;  // held by stop() while it interrupts, and by take()
  sqlite3* db_;       // owned; changes under both locks
  std::atomic<bool> stopped_{false};
  // The running statement's end by the steady clock (its ticks), the longest time when none runs.
  std::atomic<std::int64_t> deadline_;
  // Set and read only on the thread that runs the statement.
  mutable bool cut_short_ = false;
};

}  // namespace db
