#include "db/page_connection.hpp"

#include <cstdio>
#include <limits>
#include <utility>

#include <fmt/format.h>

namespace db {
namespace {

using Clock = std::chrono::steady_clock;

// How many virtual-machine steps a statement takes between two looks at the clock and the stop
// flag: a few microseconds' work, so a stop takes effect at once and the look costs next to
// nothing.
constexpr int kStepsBetweenLooks = 1000;
constexpr std::int64_t kNoDeadline = std::numeric_limits<std::int64_t>::max();

std::int64_t ticks(Clock::time_point at) { return at.time_since_epoch().count(); }

thread_local const PageConnection* running_on_this_thread = nullptr;

void say(const std::string& line) { std::fputs(line.c_str(), stderr); }

// A write that failed (the temporary files' budget reached) leaves the temporary database in
// the engine's error state, holding what the failed statement wrote until the engine next
// reads it: read it now, so that room goes back to every database at once.
void settle_temporary_database(sqlite3* db) {
  sqlite3_exec(db, "SELECT count(*) FROM temp.sqlite_master", nullptr, nullptr, nullptr);
}

}  // namespace

std::string not_open(const std::string& name) {
  return fmt::format("database '{}' is not open; call db_open first", name);
}

PageConnection::PageConnection(std::string name, Connection connection, std::chrono::milliseconds limit)
    : name_(std::move(name)), limit_(limit), db_(connection.release()), deadline_(kNoDeadline) {
  // Runs on the statement's own thread, so unlike an interrupt from outside it cannot be lost
  // between two statements.
  sqlite3_progress_handler(db_, kStepsBetweenLooks, on_progress, this);
  // A statement past its time commits nothing: the engine looks at the progress handler only
  // where its program jumps, and once more after the statement's end, when an autocommit
  // statement has committed; a refused commit turns into a rollback.
  sqlite3_commit_hook(db_, on_commit, this);
}

PageConnection::~PageConnection() {
  if (sqlite3* db = take()) finish(db, sqlite3_get_autocommit(db) == 0);
}

int PageConnection::on_progress(void* self) { return static_cast<const PageConnection*>(self)->out_of_time() ? 1 : 0; }

int PageConnection::on_commit(void* self) { return static_cast<const PageConnection*>(self)->out_of_time() ? 1 : 0; }

const PageConnection* PageConnection::running_here() { return running_on_this_thread; }

bool PageConnection::out_of_time() const {
  if (stopped_.load(std::memory_order_relaxed)) return true;
  return ticks(Clock::now()) >= deadline_.load(std::memory_order_relaxed);
}

std::string PageConnection::stop_cause() const {
  if (stopped_.load()) return "stopped because the program is ending";
  if (ticks(Clock::now()) < deadline_.load()) return {};
  return fmt::format("stopped after {:g} s, the longest a statement may run", limit_.count() / 1000.0);
}

std::expected<nlohmann::ordered_json, std::string> PageConnection::run(const Work& work) {
  std::lock_guard lock(use_);
  if (db_ == nullptr) return std::unexpected(not_open(name_));
  deadline_.store(ticks(Clock::now() + limit_));
  cut_short_ = false;
  auto result = [&] {
    running_on_this_thread = this;
    struct Leave {
      ~Leave() { running_on_this_thread = nullptr; }
    } leave;
    return work(db_, [this] { return stop_cause(); });
  }();
  deadline_.store(kNoDeadline);
  if (!result) settle_temporary_database(db_);
  return result;
}

void PageConnection::stop() {
  stopped_.store(true);
  std::lock_guard lock(reach_);
  if (db_ != nullptr) sqlite3_interrupt(db_);
}

bool PageConnection::close_rolling_back() {
  std::lock_guard lock(use_);
  sqlite3* db = take();
  if (db == nullptr) return false;
  const bool open_transaction = sqlite3_get_autocommit(db) == 0;
  finish(db, open_transaction);
  return open_transaction;
}

void PageConnection::close() {
  std::lock_guard lock(use_);
  if (sqlite3* db = take()) sqlite3_close_v2(db);
}

sqlite3* PageConnection::take() {
  std::lock_guard lock(reach_);
  sqlite3* db = std::exchange(db_, nullptr);
  // A stopped connection's own rollback must not be stopped too.
  if (db != nullptr) sqlite3_progress_handler(db, 0, nullptr, nullptr);
  return db;
}

void PageConnection::finish(sqlite3* db, bool roll_back) const {
  if (roll_back && sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr) != SQLITE_OK) {
    say(fmt::format("db: {}: could not roll back the transaction left open: {}\n", name_, sqlite3_errmsg(db)));
  }
  if (sqlite3_close(db) != SQLITE_OK) {
    say(fmt::format("db: {}: did not close cleanly: {}\n", name_, sqlite3_errmsg(db)));
    sqlite3_close_v2(db);
  }
}

}  // namespace db
