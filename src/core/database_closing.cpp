/*
 * Gathers the names of databases that are open or have queued calls, then puts one closing step in
 * each name's line. The steps share one Closing, kept alive by their captures, and the last to
 * finish reports.
 */
#include "core/database_closing.hpp"

#include <algorithm>
#include <mutex>
#include <set>
#include <string>

#include "core/call_lines.hpp"

namespace core {

namespace {

// What the closing steps of one page load have closed so far; the last one reports.
struct Closing {
  std::mutex mutex;
  std::vector<db::ClosedDatabase> closed;
  std::size_t left = 0;
  ClosedReport done;

  void finished(std::optional<db::ClosedDatabase> database) {
    std::vector<db::ClosedDatabase> all;
    {
      std::lock_guard lock(mutex);
      if (database) closed.push_back(std::move(*database));
      // Steps that aren't last leave here; the last reports after the lock is released, so the
      // callback never runs under the mutex.
      if (--left != 0) return;
      all.swap(closed);
    }
    std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    done(std::move(all));
  }
};

}  // namespace

void close_databases_after_their_calls(std::shared_ptr<db::DbManager> databases, ClosedReport done) {
  // The set counts a database once: a and b open, b and c queued, give three closings.
  std::set<std::string> names;
  for (auto& name : databases->open_names()) names.insert(std::move(name));
  for (const auto& line : call_lines().queued(kDatabaseLines)) names.insert(line.substr(kDatabaseLines.size()));
  if (names.empty()) {
    done({});
    return;
  }
  auto closing = std::make_shared<Closing>();
  // Set before the first step is queued, since a step may finish while the loop still runs.
  closing->left = names.size();
  closing->done = std::move(done);
  for (const auto& name : names) {
    run_in_turn(database_line(name), "closing the database",
                [databases, closing, name] { closing->finished(databases->close_left_open(name)); });
  }
}

}  // namespace core
