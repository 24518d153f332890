#include "db/commands.hpp"

namespace db {

std::expected<nlohmann::json, std::string> db_open(DbManager& manager, std::string name) {
  if (auto opened = manager.open(name); !opened) return std::unexpected(opened.error());
  return nullptr;
}

std::expected<nlohmann::json, std::string> db_execute(DbManager& manager, std::string name, std::string sql,
                                                      nlohmann::json params) {
  return manager.execute(name, sql, params);
}

std::expected<nlohmann::json, std::string> db_query(DbManager& manager, std::string name, std::string sql,
                                                    nlohmann::json params) {
  return manager.query(name, sql, params);
}

std::expected<nlohmann::json, std::string> db_close(DbManager& manager, std::string name) {
  manager.close(name);
  return nullptr;
}

}  // namespace db
