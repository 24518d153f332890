#pragma once
// Page commands of the page databases, each on the blocking pool: the dispatcher runs the calls
// on one database one after another, in the order the page made them. db_open and db_close
// answer null; db_execute answers {"changes", "lastInsertRowId"}; db_query an array of row
// objects. `params` is a JSON array.

#include <expected>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "db/manager.hpp"
#include "runtime/runtime.hpp"

namespace db {

using Answer = std::expected<nlohmann::ordered_json, std::string>;

runtime::Task<Answer> db_open(std::shared_ptr<DbManager> manager, std::string name);
runtime::Task<Answer> db_execute(std::shared_ptr<DbManager> manager, std::string name, std::string sql,
                                 nlohmann::json params);
runtime::Task<Answer> db_query(std::shared_ptr<DbManager> manager, std::string name, std::string sql,
                               nlohmann::json params);
runtime::Task<Answer> db_close(std::shared_ptr<DbManager> manager, std::string name);

}  // namespace db
