/*
 * Sends page commands by name, with JSON text as arguments, through the dispatcher of a headless
 * app and checks whether, when and on which thread they are answered. The fixture turns each reply
 * into a future, so a test can tell an answer given during dispatch from a later one and from none
 * at all. Several tests run real command bodies and read the error text to tell a refused argument
 * from a body that ran and failed.
 */
#include "core/dispatcher.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include <fmt/format.h>

#include "core/configuration.hpp"
#include "db/manager.hpp"
#include "page_call.hpp"
#include "scratch_dir.hpp"

namespace core {
namespace {

struct Answer {
  bool ok;
  std::string json;
  std::thread::id answered_on;
};

// Sends one command to the dispatcher and waits for its answer.
class DispatcherTest : public ::testing::Test {
 protected:
  // Built anew for each test, so a manager that one test adds is not there in the next.
  std::unique_ptr<shell::App> app = shell::App::headless(build_configuration());

  struct Sent {
    bool handled;
    std::future<Answer> answer;
    bool answered_during_dispatch;
  };
  // Kept so that a call left unanswered stays pending instead of breaking its promise.
  std::vector<shell::Reply> replies;

  Sent send(std::string name, std::string args) {
    // Shared between the callback and this function, because an async command may answer after
    // send has returned.
    auto promise = std::make_shared<std::promise<Answer>>();
    shell::Invoke invoke =
        test_support::page_call(std::move(name), std::move(args), shell::Reply([promise](bool ok, std::string json) {
                                  promise->set_value({ok, std::move(json), std::this_thread::get_id()});
                                }));
    // Copied before the invoke is moved into dispatch. The copy shares its state with the
    // original, so answered() on it sees an answer given through the other.
    shell::Reply reply = invoke.reply;
    Sent sent{false, promise->get_future(), false};
    sent.handled = dispatch(*app, std::move(invoke));
    sent.answered_during_dispatch = reply.answered();
    replies.push_back(reply);
    return sent;
  }

  Answer answer_of(std::string name, std::string args) {
    auto sent = send(std::move(name), std::move(args));
    EXPECT_TRUE(sent.handled);
    // The limit turns a lost answer into a failure instead of a hung test. The failure recorded
    // here is what reports it, because decoded() would take the empty answer for one whose
    // arguments decoded.
    if (sent.answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "no answer";
      return {false, "", {}};
    }
    return sent.answer.get();
  }
};

// An error counts as decoded unless its text holds "invalid args", so a body that ran and then
// failed for reasons of its own still counts as having run.
bool decoded(const Answer& answer) { return answer.ok || answer.json.find("invalid args") == std::string::npos; }

TEST_F(DispatcherTest, UnknownNamesAreLeftUnanswered) {
  // One letter too many, the wrong case, an empty name and a hyphen for the underscore: a name has
  // to match exactly.
  for (const char* name : {"kv_sett", "KV_SET", "", "kv-set"}) {
    auto sent = send(name, "{}");
    EXPECT_FALSE(sent.handled) << name;
    EXPECT_FALSE(sent.answered_during_dispatch);
    // A zero wait only polls; timeout means that no answer has been set so far.
    EXPECT_EQ(sent.answer.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  }
}

TEST_F(DispatcherTest, SyncBodyAnswersDuringDispatch) {
  // The unknown key is passed over, not refused. The answer is JSON text, so the string keeps its
  // quotes.
  auto sent = send("notification_permission", R"({"anything": 1})");
  EXPECT_TRUE(sent.handled);
  EXPECT_TRUE(sent.answered_during_dispatch);
  auto answer = sent.answer.get();
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.json, R"("granted")");
}

// The task may answer before `dispatch` returns (it runs on a run-time worker at once), so
// what shows that the arguments were decoded in the task is the thread that answered.
TEST_F(DispatcherTest, AsyncArgumentErrorsArriveFromTheTask) {
  auto sent = send("tcp_connect", R"({"host": "localhost", "port": 7})");
  EXPECT_TRUE(sent.handled);
  ASSERT_EQ(sent.answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto answer = sent.answer.get();
  EXPECT_NE(answer.answered_on, std::this_thread::get_id());
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.json, R"("invalid args `timeoutMs` for command `tcp_connect`: missing required key timeoutMs")");
}

TEST_F(DispatcherTest, ArgumentDecodingDecidesWhetherABodyRuns) {
  struct Case {
    const char* name;
    const char* args;
    // Whether decoding lets the call through to its body; how the body then fares does not matter.
    bool runs;
  };
  // A TCP port ends at 65535, so 70000 is refused, as are -1 and the fraction 80.5. Null will do
  // for dtr, name and the args of os_invoke, but leaving args out will not. An object is no
  // substitute for the params array, nor a quoted number for now, and an extra key is ignored.
  const Case cases[] = {
      {"tcp_listen", R"({"port": 70000, "network": false})", false},
      {"tcp_listen", R"({"port": -1, "network": false})", false},
      {"tcp_listen", R"({"port": 80.5, "network": false})", false},
      {"tcp_listen", R"({"port": 80, "network": false})", true},
      {"serial_set_signals", R"({"id": 1, "dtr": null})", true},
      {"notify", R"({"title": "t", "body": "b"})", true},
      {"ble_connect", R"({"id": "AA:BB:CC:DD:EE:FF", "name": null})", true},
      {"os_invoke", R"({"name": "autostart_enabled", "args": null})", true},
      {"os_invoke", R"({"name": "autostart_enabled"})", false},
      {"db_execute", R"({"name": "a.db", "sql": "SELECT 1", "params": {}})", false},
      {"db_execute", R"({"name": "a.db", "sql": "SELECT 1", "params": []})", true},
      {"sstv_sweep", R"({"keep": [], "now": 1700000000000})", true},
      {"sstv_sweep", R"({"keep": [], "now": "1700000000000"})", false},
      {"kv_set", R"({"key": "k", "value": "v", "extra": true})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.args);
    auto answer = answer_of(c.name, c.args);
    EXPECT_EQ(decoded(answer), c.runs) << answer.json;
  }
}

// A long statement must not hold the window: the calls on a database answer from the blocking
// pool, never during dispatch, and still run in the order the page made them.
TEST_F(DispatcherTest, DatabaseCallsRunOffTheMainThreadInTheOrderMade) {
  test_support::ScratchDir dir;
  // The database commands work on the manager the app holds, so it has to be in place before the
  // first call.
  app->manage(std::make_shared<db::DbManager>(dir.path(), std::array<std::uint8_t, 32>{}));
  std::vector<Sent> calls;
  // Nothing is awaited between the sends, and each call needs the ones before it: an insert that
  // overtook the CREATE would fail on a missing table.
  calls.push_back(send("db_open", R"({"name": "order.db"})"));
  calls.push_back(send("db_execute", R"js({"name": "order.db", "sql": "CREATE TABLE t (v)", "params": []})js"));
  std::string expected;
  for (int i = 1; i <= 20; ++i) {
    // Doubled braces are fmt's way to write literal ones; the single pair in the params takes i,
    // so the first insert sends [1].
    calls.push_back(send("db_execute", fmt::format(R"js({{"name": "order.db", "sql": "INSERT INTO t VALUES (?1)", "params": [{}]}})js", i)));
    expected += (i > 1 ? "," : "") + std::to_string(i);
  }
  // SQLite scans this table without an index by rowid, which follows insertion, so the joined list
  // 1,2,...,20 shows the order in which the inserts ran.
  calls.push_back(send("db_query", R"js({"name": "order.db", "sql": "SELECT group_concat(v) AS vs FROM t", "params": []})js"));
  calls.push_back(send("db_close", R"({"name": "order.db"})"));
  std::vector<Answer> answers;
  for (auto& call : calls) {
    EXPECT_TRUE(call.handled);
    EXPECT_FALSE(call.answered_during_dispatch);
    ASSERT_EQ(call.answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    answers.push_back(call.answer.get());
    EXPECT_TRUE(answers.back().ok) << answers.back().json;
  }
  // The close was sent last, so the query's answer is the second from the end.
  EXPECT_EQ(answers[answers.size() - 2].json, R"([{"vs":")" + expected + R"("}])");
  EXPECT_EQ(answers.back().json, "null");
}

TEST_F(DispatcherTest, CommandsWithoutBodySayTheyAreNotAvailable) {
  // Whichever command still has no body, without arguments to decode.
  const Command* bodiless = nullptr;
  // Each match overwrites the one before, so the last is used. A command with arguments would not
  // do, since "{}" could be refused before availability comes up.
  for (const auto& command : commands())
    if (!command.available() && command.args.empty()) bodiless = &command;
  if (!bodiless) GTEST_SKIP() << "every command without arguments has its body";
  const std::string name(bodiless->name);
  auto answer = answer_of(name, "{}");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.json, "\"" + name + " is not available in this build\"");
}

}  // namespace
}  // namespace core
