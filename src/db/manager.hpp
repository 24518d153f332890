#pragma once
// The page's own encrypted databases: files directly in the data folder, opened by name and
// kept open until closed, all behind one lock. Page SQL writes no other file: ATTACH, DETACH
// and VACUUM INTO are refused on these connections.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/connection.hpp"

namespace db {

// One database that close_all closed; `rolled_back` when the page had left a transaction open.
struct ClosedDatabase {
  std::string name;
  bool rolled_back = false;
};

class DbManager {
 public:
  DbManager(std::filesystem::path folder, const std::array<std::uint8_t, 32>& key);
  DbManager(const DbManager&) = delete;
  DbManager& operator=(const DbManager&) = delete;

  // Opens (creating when missing) the database `name`; an open name stays as it is.
  std::expected<void, std::string> open(const std::string& name);
  std::expected<nlohmann::json, std::string> execute(const std::string& name, std::string_view sql,
                                                     const nlohmann::json& params);
  std::expected<nlohmann::json, std::string> query(const std::string& name, std::string_view sql,
                                                   const nlohmann::json& params);
  // Closes `name` if it is open; the engine rolls back an unfinished transaction.
  void close(const std::string& name);
  // Closes every database, rolling back what the page left open; sorted by name.
  std::vector<ClosedDatabase> close_all();

 private:
  std::filesystem::path folder_;
  std::string key_hex_;
  std::mutex mutex_;
  std::unordered_map<std::string, Connection> connections_;
};

// A plain file name: not empty, not "." or "..", no slash, no NUL.
bool is_plain_file_name(std::string_view name);

}  // namespace db
