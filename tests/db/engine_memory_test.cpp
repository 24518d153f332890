// The engine's memory in two shares: page statements hold at most the page's share, and the
// host's own storage keeps room of its own whatever they hold.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <limits>
#include <vector>

#include "db/connection.hpp"
#include "db/engine_memory.hpp"
#include "db/page_connection.hpp"
#include "db/statement.hpp"
#include "db_test_support.hpp"
#include "kv/kv_store.hpp"

namespace {

using namespace db_test;
using json = nlohmann::json;
using namespace std::chrono_literals;

constexpr std::int64_t kBlock = std::int64_t{1} << 20;

// fill(): takes the engine's memory a block at a time until it is refused, says how much it
// got, holds it until released, and answers the number of blocks.
struct Filler {
  std::promise<std::int64_t> filled;
  std::promise<void> release;
  std::atomic<bool> released{false};

  void let_go() {
    if (!released.exchange(true)) release.set_value();
  }

  static void fill(sqlite3_context* context, int, sqlite3_value**) {
    auto* self = static_cast<Filler*>(sqlite3_user_data(context));
    std::vector<void*> blocks;
    while (void* block = sqlite3_malloc64(kBlock)) blocks.push_back(block);
    self->filled.set_value(static_cast<std::int64_t>(blocks.size()) * kBlock);
    self->release.get_future().wait();
    for (void* block : blocks) sqlite3_free(block);
    sqlite3_result_int64(context, static_cast<std::int64_t>(blocks.size()));
  }
};

db::PageConnection page_connection(const std::filesystem::path& path) {
  auto connection = db::open_encrypted(path, kK00);
  EXPECT_TRUE(connection.has_value()) << connection.error();
  return db::PageConnection(path.filename(), std::move(*connection), 1h);
}

std::expected<nlohmann::ordered_json, std::string> page_query(db::PageConnection& page, const std::string& sql) {
  return page.run([&](sqlite3* db, const db::StopCause& stopped) { return db::query_statement(db, sql, json::array(), stopped); });
}

TEST(EngineMemory, PageSqlNeverTakesTheMemoryOfTheHostsOwnStorage) {
  ScratchDir dir;
  // Without the store's ceiling, as an older build wrote it: such a store is still read whole.
  auto store = kv::KvStore::open(dir.path(), kK00, std::numeric_limits<std::uint64_t>::max());
  ASSERT_TRUE(store.has_value()) << store.error();
  auto host = db::open_encrypted(dir / "host.db", kK00);
  ASSERT_TRUE(host.has_value()) << host.error();
  EXPECT_EQ(sqlite3_hard_heap_limit64(-1), db::kEngineHeapLimit);
  {
    auto page = page_connection(dir / "page.db");
    auto other_page = page_connection(dir / "other.db");

    Filler filler;
    auto statement = std::async(std::launch::async, [&] {
      return page.run([&](sqlite3* db, const db::StopCause& stopped) {
        sqlite3_create_function(db, "fill", 0, SQLITE_UTF8, &filler, Filler::fill, nullptr, nullptr);
        return db::query_statement(db, "SELECT fill() AS blocks", json::array(), stopped);
      });
    });
    // Lets the statement go before waiting for it, also when an assertion ends the test early.
    struct LetGo {
      Filler& filler;
      ~LetGo() { filler.let_go(); }
    } let_go{filler};
    auto filled = filler.filled.get_future();
    ASSERT_EQ(filled.wait_for(120s), std::future_status::ready);
    const std::int64_t held = filled.get();
    EXPECT_LE(held, db::kPageEngineShare);
    EXPECT_GE(held, db::kPageEngineShare - 8 * kBlock);

    // The page's share is spent for every page database...
    EXPECT_EQ(page_query(other_page, "SELECT length(hex(zeroblob(5000000))) AS n").error(),
              "failed to read row: out of memory");
    // ...but not the host's: a value near the largest the page can hand the key-value store,
    // stored and read back, and a large value on another host connection.
    const std::string large(60'000'000, 'k');
    EXPECT_TRUE((*store)->set("large", large).has_value());
    auto pairs = (*store)->all();
    ASSERT_TRUE(pairs.has_value()) << pairs.error();
    EXPECT_EQ(pairs->contains("large") ? pairs->at("large").size() : 0, large.size());
    EXPECT_EQ(scalar(host->get(), "SELECT length(hex(zeroblob(20000000)))"), "40000000");

    filler.let_go();
    auto answer = statement.get();
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(json(*answer), json::array({json{{"blocks", held / kBlock}}}));
    EXPECT_EQ(json(page_query(other_page, "SELECT length(hex(zeroblob(5000000))) AS n").value()),
              json::array({json{{"n", 10000000}}}));
  }
  // Closed on this thread, what the page's statements took went back to their share.
  EXPECT_EQ(db::page_engine_memory(), 0);
}

}  // namespace
