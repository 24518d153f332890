#pragma once
// Page commands of the page databases. db_open and db_close answer null; db_execute answers
// {"changes", "lastInsertRowId"}; db_query an array of row objects. `params` is a JSON array.

#include <expected>
#include <string>

#include <nlohmann/json.hpp>

#include "db/manager.hpp"

namespace db {

std::expected<nlohmann::json, std::string> db_open(DbManager& manager, std::string name);
std::expected<nlohmann::json, std::string> db_execute(DbManager& manager, std::string name, std::string sql,
                                                      nlohmann::json params);
std::expected<nlohmann::json, std::string> db_query(DbManager& manager, std::string name, std::string sql,
                                                    nlohmann::json params);
std::expected<nlohmann::json, std::string> db_close(DbManager& manager, std::string name);

}  // namespace db
