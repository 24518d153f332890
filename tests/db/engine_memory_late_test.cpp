// An engine that something else initialized first cannot take the host's allocator any more:
// the host says so, and keeps one limit for all the engine's memory.

#include <gtest/gtest.h>

#include "db/connection.hpp"
#include "db/engine_memory.hpp"
#include "db_test_support.hpp"

namespace {

using namespace db_test;

TEST(EngineMemoryLate, AnEngineInitializedFirstKeepsOneLimitAndTheHostSaysSo) {
  ASSERT_EQ(sqlite3_initialize(), SQLITE_OK);
  ScratchDir dir;
  testing::internal::CaptureStderr();
  const bool opened = db::open_encrypted(dir / "first.db", kK00).has_value();
  const bool opened_again = db::open_encrypted(dir / "second.db", kK00).has_value();
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(opened && opened_again);
  EXPECT_EQ(said,
            "db: the database engine initialized before its memory could be shared out; the page's SQL and the host's "
            "own storage share one limit\n");
  EXPECT_EQ(sqlite3_hard_heap_limit64(-1), db::kPageEngineShare);
  EXPECT_EQ(sqlite3_soft_heap_limit64(-1), db::kEngineCacheHeap);
}

}  // namespace
