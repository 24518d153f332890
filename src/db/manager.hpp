#pragma once
// The page's own encrypted databases: files directly in the data folder, opened by name and
// kept open until closed. Page SQL writes no other file and reaches no native code (see
// page_guard.hpp). Each open database has a lock of its own, so a long statement on one never
// holds up another; the dispatcher runs the calls on one database in the order the page made
// them. A statement stops at the statement limit, or at once when the window loads another
// page.

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/stamp.hpp"
#include "db/page_connection.hpp"

namespace db {

// The longest one page statement may run before the host stops it.
inline constexpr std::chrono::seconds kStatementLimit{30};
// How long close_all waits in all for the statements it stopped to let go of their databases.
inline constexpr std::chrono::seconds kCloseWait{1};

struct Limits {
  std::chrono::milliseconds statement = kStatementLimit;
  std::chrono::milliseconds close_wait = kCloseWait;
};

// The standard limits, with the statement limit a test program set in their place.
Limits standard_limits();
// For the test program only: its end-to-end tests wait for the limit, or must not meet it.
void set_statement_limit_for_tests(std::chrono::milliseconds limit);

// One database that close_all closed; `rolled_back` when the page had left a transaction open.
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

  // Opens (creating when missing) the database `name`; an open name stays as it is. `made` is
  // the stamp of the page's call (common::next_stamp): a call made before the last close_all
  // fails, so nothing the page before left in flight opens again.
  std::expected<void, std::string> open(const std::string& name, std::uint64_t made);
  std::expected<void, std::string> open(const std::string& name) { return open(name, common::next_stamp()); }
  std::expected<nlohmann::json, std::string> execute(const std::string& name, std::string_view sql,
                                                     const nlohmann::json& params);
  std::expected<nlohmann::json, std::string> query(const std::string& name, std::string_view sql,
                                                   const nlohmann::json& params);
  // Closes `name` if it is open; the engine rolls back an unfinished transaction.
  void close(const std::string& name);
  // Stops every running statement and closes every database, rolling back what the page left
  // open; sorted by name. Waits at most the close wait for statements to let go.
  std::vector<ClosedDatabase> close_all();

 private:
  std::shared_ptr<PageConnection> find(const std::string& name);

  const std::filesystem::path folder_;
  const std::string key_hex_;
  const std::vector<std::string> reserved_;
  const Limits limits_;
  std::mutex mutex_;  // over the two below, held only to look up, add or take out
  std::unordered_map<std::string, std::shared_ptr<PageConnection>> connections_;
  std::uint64_t closed_at_ = 0;  // the stamp of the last close_all
};

}  // namespace db
