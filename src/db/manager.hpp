#pragma once
// The page's own encrypted databases: files directly in the data folder, opened by name and
// kept open until closed. Page SQL writes no other file and reaches no native code (see
// page_guard.hpp). Each open database has a lock of its own, so a long statement on one never
// holds up another; the dispatcher runs the calls on one database in the order the page made
// them, and a page load closes each database in that line, after the calls made before it. A
// statement stops at the statement limit, or at once when the program ends.

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/page_connection.hpp"
#include "runtime/turns.hpp"

namespace db {

// The longest one page statement may run before the host stops it.
inline constexpr std::chrono::seconds kStatementLimit{30};

// The most databases the page may have open at once: each holds a file descriptor or more of
// the host's (the database, its journal), which the host's own work needs too.
inline constexpr std::size_t kMostOpenDatabases = 64;

// The most page queries that build their answers at once, on all databases together: each may
// hold up to kLargestRows, and the page's databases must not take the host far beyond that
// many. The others wait their turn in the order made, holding no thread.
inline constexpr std::size_t kQueriesAtOnce = 2;

struct Limits {
  std::chrono::milliseconds statement = kStatementLimit;
};

// The standard limits, with the statement limit a test program set in their place.
Limits standard_limits();
// For the test program only: its end-to-end tests wait for the limit, or must not meet it.
void set_statement_limit_for_tests(std::chrono::milliseconds limit);

// A database closed for the page that left it open; `rolled_back` when it had left a
// transaction open too.
struct ClosedDatabase {
  std::string name;
  bool rolled_back = false;
};

class DbManager {
 public:
  // `reserved`: the names of the host's own files and folders in `folder`, which no page
  // database may take.
  DbManager(std::filesystem::path folder, const std::array<std::uint8_t, 32>& key, std::vector<std::string> reserved = {},
            Limits limits = standard_limits());
  DbManager(const DbManager&) = delete;
  DbManager& operator=(const DbManager&) = delete;

  // Opens (creating when missing) the database `name`; an open name stays as it is. Refused
  // while kMostOpenDatabases are open (or opening).
  std::expected<void, std::string> open(const std::string& name);
  std::expected<nlohmann::ordered_json, std::string> execute(const std::string& name, std::string_view sql,
                                                             const nlohmann::json& params);
  std::expected<nlohmann::ordered_json, std::string> query(const std::string& name, std::string_view sql,
                                                           const nlohmann::json& params);
  // Closes `name` if it is open; the engine rolls back an unfinished transaction.
  void close(const std::string& name);
  // The window loaded another page: closes `name`, rolling back a transaction the page left
  // open (reported); none when it was not open. Called in the database's line, so the calls
  // the page made before have run.
  std::optional<ClosedDatabase> close_left_open(const std::string& name);
  // The names of the open databases.
  std::vector<std::string> open_names() const;
  // The program is ending: stops every running statement and every later one, at once.
  void stop_all();
  // Turns of the queries (see kQueriesAtOnce).
  runtime::Turns& query_turns() { return query_turns_; }

 private:
  std::expected<Connection, std::string> open_in_folder(const std::string& name) const;
  std::shared_ptr<PageConnection> find(const std::string& name);

  const std::filesystem::path folder_;
  const std::string key_hex_;
  const std::vector<std::string> reserved_;
  const Limits limits_;
  mutable std::mutex mutex_;  // over the map, held only to look up, add or take out
  std::unordered_map<std::string, std::shared_ptr<PageConnection>> connections_;
  std::size_t opening_ = 0;  // opens under way, each holding a place under the cap
  runtime::Turns query_turns_{kQueriesAtOnce};
};

}  // namespace db
