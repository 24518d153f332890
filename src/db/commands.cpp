#include "db/commands.hpp"

#include <functional>

#include "common/call_bytes.hpp"
#include "db/statement.hpp"
#include "runtime/resume.hpp"

namespace db {
namespace {

using Json = nlohmann::ordered_json;
using Work = std::function<Answer()>;


}  // namespace

// Work for the blocking pool is made before the co_await: GCC 12 destroys a lambda with
// captures that is made inside a co_await expression twice.

runtime::Task<Answer> db_open(std::shared_ptr<DbManager> manager, std::string name) {
  Work work = [manager = std::move(manager), name = std::move(name)]() -> Answer {
    if (auto opened = manager->open(name); !opened) return std::unexpected(opened.error());
    return Json(nullptr);
  };
  co_return co_await runtime::spawn_blocking<Json>("opening the database", std::move(work));
}

runtime::Task<Answer> db_execute(std::shared_ptr<DbManager> manager, std::string name, std::string sql,
                                 nlohmann::json params) {
  Work work = [manager = std::move(manager), name = std::move(name), sql = std::move(sql), params = std::move(params)] {
    return manager->execute(name, sql, params);
  };
  co_return co_await runtime::spawn_blocking<Json>("the statement", std::move(work));
}

runtime::Task<Answer> db_query(std::shared_ptr<DbManager> manager, std::string name, std::string sql,
                               nlohmann::json params) {
  auto turn = co_await manager->query_turns().wait_turn();
  // The rows are built once the answers still on their way to the page leave room for them.
  std::function<void(std::function<void()>)> room = [](std::function<void()> resume) {
    common::call_bytes().when_answers_leave(kLargestRows, std::move(resume));
  };
  co_await runtime::suspend_until(std::move(room));
  Work work = [manager = std::move(manager), name = std::move(name), sql = std::move(sql), params = std::move(params)] {
    return manager->query(name, sql, params);
  };
  co_return co_await runtime::spawn_blocking<Json>("the query", std::move(work));
}

runtime::Task<Answer> db_close(std::shared_ptr<DbManager> manager, std::string name) {
  Work work = [manager = std::move(manager), name = std::move(name)]() -> Answer {
    manager->close(name);
    return Json(nullptr);
  };
  co_return co_await runtime::spawn_blocking<Json>("closing the database", std::move(work));
}

}  // namespace db
