// How the program ends: the database calls the page already made run first, a statement still
// running at the limit stops, and then the run time is stopped. Its own program: a stopped run
// time stays stopped.

#include "core/stopping.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/configuration.hpp"
#include "db/manager.hpp"
#include "page_call.hpp"
#include "scratch_dir.hpp"

namespace core {
namespace {

using namespace std::chrono_literals;

// Never ends, but first writes a row, so the database's journal shows that it runs.
const std::string kEndlessWriter =
    "INSERT INTO t WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r) SELECT i FROM r WHERE i = 1";

// Waits, a minute at most, until `path` exists or not, as `wanted`.
bool exists_becomes(const std::filesystem::path& path, bool wanted) {
  for (auto until = std::chrono::steady_clock::now() + 1min; std::chrono::steady_clock::now() < until;) {
    if (std::filesystem::exists(path) == wanted) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

TEST(Stopping, TheCallsMadeRunThenWhatIsStillRunningAtTheLimitStops) {
  test_support::ScratchDir dir;
  auto app = shell::App::headless(build_configuration());
  app->manage(std::make_shared<db::DbManager>(dir.path(), std::array<std::uint8_t, 32>{}, std::vector<std::string>{},
                                              db::Limits{.statement = 1h}));
  std::vector<shell::Reply> replies;
  auto call = [&](std::string name, std::string args) { return test_support::send(*app, std::move(name), std::move(args), replies); };
  auto sql = [](std::string_view name, std::string_view statement) {
    return fmt::format(R"({{"name": "{}", "sql": "{}", "params": []}})", name, statement);
  };
  std::vector<std::future<test_support::PageAnswer>> made;
  for (const char* name : {"a.db", "b.db"}) {
    made.push_back(call("db_open", fmt::format(R"({{"name": "{}"}})", name)));
    made.push_back(call("db_execute", sql(name, "CREATE TABLE t (v)")));
  }
  for (auto& answer : made) ASSERT_TRUE(test_support::answer_to(answer).ok);
  made.clear();
  for (int i = 1; i <= 20; ++i) made.push_back(call("db_execute", sql("a.db", fmt::format("INSERT INTO t VALUES ({})", i))));
  call("db_execute", sql("b.db", kEndlessWriter));
  ASSERT_TRUE(exists_becomes(dir / "b.db-journal", true));

  stop_for_good(*app, 2s);
  for (auto& answer : made) EXPECT_TRUE(test_support::answer_to(answer).ok);
  // The statement that never ends was stopped and rolled back.
  EXPECT_TRUE(exists_becomes(dir / "b.db-journal", false));

  db::DbManager next{dir.path(), std::array<std::uint8_t, 32>{}};
  ASSERT_TRUE(next.open("a.db"));
  EXPECT_EQ(next.query("a.db", "SELECT count(*) AS n FROM t", nlohmann::json::array())->at(0)["n"], 20);
  EXPECT_TRUE(runtime::Runtime::global().stopping());
}

}  // namespace
}  // namespace core
