/*
 * Keeps a map from database name to shared connection and routes page calls to it. An open checks
 * the name, reserves a place under the cap, opens the encrypted file without holding the map's
 * mutex, guards the connection and only then publishes it. Statements look the name up, let go of
 * the mutex and run under the connection's own lock. Closing takes the entry out of the map first,
 * then closes the connection.
 */
#include "db/manager.hpp"

#include <algorithm>
#include <atomic>

#include <fmt/format.h>

#include "common/hex.hpp"
#include "db/names.hpp"
#include "db/page_guard.hpp"

namespace db {
namespace {

std::atomic<std::int64_t> statement_limit_for_tests_ms{0};

}  // namespace

Limits standard_limits() {
  Limits limits;
  // Zero or less means no override: a stored 250 gives 250 ms, while 0 leaves the default of 30 s.
  // A manager copies its limits when constructed, so a later change does not reach it.
  if (const auto ms = statement_limit_for_tests_ms.load(); ms > 0) limits.statement = std::chrono::milliseconds(ms);
  return limits;
}

void set_statement_limit_for_tests(std::chrono::milliseconds limit) { statement_limit_for_tests_ms.store(limit.count()); }

DbManager::DbManager(std::filesystem::path folder, const std::array<std::uint8_t, 32>& key,
                     std::vector<std::string> reserved, Limits limits)
    : folder_(std::move(folder)), key_hex_(common::hex_encode(key)), reserved_(std::move(reserved)), limits_(limits) {}

// A link planted at a database's name would have the engine open or create the database where
// it points, outside the data folder: the name is opened without following links (the engine
// refuses a path with a link anywhere in it, so the folder is named by its real path).
std::expected<Connection, std::string> DbManager::open_in_folder(const std::string& name) const {
  const auto linked = [](const std::string& n) {
    return fmt::format("cannot open database '{}': a symbolic link is at its name in the data folder", n);
  };
  std::error_code error;
  const auto folder = std::filesystem::canonical(folder_, error);
  // If the real path cannot be resolved, the folder is used as it was given.
  const auto path = (error ? folder_ : folder) / name;
  if (std::filesystem::is_symlink(path, error)) {
    return std::unexpected(linked(name));
  }
  auto connection = open_encrypted(path, key_hex_, false);
  // A link may have appeared after the first look; looking again gives that failure the same clear
  // message.
  if (!connection && std::filesystem::is_symlink(path, error)) {
    return std::unexpected(linked(name));
  }
  return connection;
}

std::expected<void, std::string> DbManager::open(const std::string& name) {
  if (auto refused = name_refusal(name, reserved_)) return std::unexpected(std::move(*refused));
  {
    std::lock_guard lock(mutex_);
    // Checked before the cap, so opening a name that is already open succeeds even when 64 are
    // open.
    if (connections_.contains(name)) return {};
    // Opens under way count too: with 63 open and one opening, the sum is 64 and another name is
    // refused.
    if (connections_.size() + opening_ >= kMostOpenDatabases) {
      return std::unexpected(fmt::format("cannot open database '{}': the page may have at most {} databases open at once",
                                         name, kMostOpenDatabases));
    }
    ++opening_;
  }
  // Calls on one name come one after another, so no other open of this name runs meanwhile.
  auto connection = open_in_folder(name);
  std::shared_ptr<PageConnection> page;
  if (connection) {
    guard_page_connection(connection->get());
    page = std::make_shared<PageConnection>(name, std::move(*connection), limits_.statement);
  }
  std::lock_guard lock(mutex_);
  // The place is given back whether or not the open worked, under the same lock that adds the
  // entry, so no other open sees the count between the two.
  --opening_;
  if (!page) return std::unexpected(connection.error());
  connections_.try_emplace(name, std::move(page));
  return {};
}

std::shared_ptr<PageConnection> DbManager::find(const std::string& name) {
  std::lock_guard lock(mutex_);
  auto it = connections_.find(name);
  // The returned copy keeps the connection object alive even if a close takes it out of the map
  // meanwhile.
  return it == connections_.end() ? nullptr : it->second;
}

std::expected<nlohmann::ordered_json, std::string> DbManager::execute(const std::string& name,
                                                                      std::string_view sql,
                                                                      const nlohmann::json& params) {
  auto page = find(name);
  if (!page) return std::unexpected(not_open(name));
  // If a close came between the lookup and this call, run finds no handle and answers that the
  // database is not open.
  return page->run([&](sqlite3* db, const StopCause& stopped) { return execute_statement(db, sql, params, stopped); });
}

std::expected<nlohmann::ordered_json, std::string> DbManager::query(const std::string& name,
                                                                    std::string_view sql,
                                                                    const nlohmann::json& params) {
  auto page = find(name);
  if (!page) return std::unexpected(not_open(name));
  return page->run([&](sqlite3* db, const StopCause& stopped) { return query_statement(db, sql, params, stopped); });
}

void DbManager::close(const std::string& name) {
  std::shared_ptr<PageConnection> page;
  {
    std::lock_guard lock(mutex_);
    if (auto node = connections_.extract(name)) page = std::move(node.mapped());
  }
  // Closing waits for a running statement, so it happens after the mutex is released; otherwise
  // calls on other databases would wait too.
  if (page) page->close();
}

std::optional<ClosedDatabase> DbManager::close_left_open(const std::string& name) {
  std::shared_ptr<PageConnection> page;
  {
    std::lock_guard lock(mutex_);
    if (auto node = connections_.extract(name)) page = std::move(node.mapped());
  }
  if (!page) return std::nullopt;
  // A result means the database was open; its flag tells whether a transaction was too.
  return ClosedDatabase{name, page->close_rolling_back()};
}

std::vector<std::string> DbManager::open_names() const {
  std::vector<std::string> names;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [name, page] : connections_) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

void DbManager::stop_all() {
  std::lock_guard lock(mutex_);
  // Stopping does not wait for the running statement to finish, so the mutex can be held across
  // the loop.
  for (auto& [name, page] : connections_) page->stop();
}

}  // namespace db
