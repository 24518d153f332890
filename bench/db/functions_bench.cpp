// The cost of the page connection's guarded string functions per call: one query over 100,000
// rows calling length, substr, instr and like (or glob, or trim) on each, through a page
// connection (its statement limit on), with the guarded functions or with the engine's own; and
// of its guarded NOCASE and RTRIM collations, sorting the rows and comparing each.
// Prints the time per row; the difference between the two, divided by the calls per row, is
// the guard's overhead per call. On a busy machine, ask for more repetitions
// (--benchmark_repetitions=N --benchmark_enable_random_interleaving=true).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "db/connection.hpp"
#include "db/manager.hpp"
#include "db/page_connection.hpp"
#include "db/page_guard.hpp"
#include "db/statement.hpp"

namespace {

using json = nlohmann::json;

constexpr int kRows = 100'000;

enum Functions { kGuarded = 0, kEngines = 1 };

// An in-memory database of kRows short texts, on a page connection.
std::unique_ptr<db::PageConnection> rows_on(Functions functions) {
  sqlite3* raw = nullptr;
  sqlite3_open(":memory:", &raw);
  sqlite3_exec(raw,
               "CREATE TABLE r (v TEXT);"
               "INSERT INTO r WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000)"
               " SELECT printf('row %d of the table, café', i) FROM n",
               nullptr, nullptr, nullptr);
  if (functions == kGuarded) db::guard_page_connection(raw);
  return std::make_unique<db::PageConnection>("rows.db", db::Connection(raw), db::kStatementLimit);
}

void run_query(benchmark::State& state, const std::string& sql) {
  auto page = rows_on(static_cast<Functions>(state.range(0)));
  for (auto _ : state) {
    auto answer = page->run([&](sqlite3* db, const db::StopCause& stopped) {
      return db::query_statement(db, sql, json::array(), stopped);
    });
    if (!answer) {
      std::fprintf(stderr, "%s\n", answer.error().c_str());
      std::abort();
    }
    benchmark::DoNotOptimize(answer);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_LengthSubstrInstrLike(benchmark::State& state) {
  run_query(state, "SELECT sum(length(v) + length(substr(v, 5, 3)) + instr(v, 'table') + (v LIKE '%CAFÉ%')) FROM r");
}

void BM_GlobTrim(benchmark::State& state) {
  run_query(state, "SELECT sum((v GLOB '*9 of*') + length(trim(v, 'row')) + length(rtrim(v, 'éfac '))) FROM r");
}

// A sort of the rows in NOCASE (the LIMIT keeps the sort) and comparisons in NOCASE and RTRIM.
void BM_SortNocase(benchmark::State& state) {
  run_query(state, "SELECT sum(length(v)) FROM (SELECT v FROM r ORDER BY v COLLATE NOCASE LIMIT 1000000)");
}

void BM_CompareNocaseRtrim(benchmark::State& state) {
  run_query(state,
            "SELECT sum((v > 'ROW 5' COLLATE NOCASE) + (v < 'row 7 of the table, café   ' COLLATE RTRIM)) FROM r");
}

// The same rows read without a function call, for scale.
void BM_NoFunction(benchmark::State& state) { run_query(state, "SELECT count(v) FROM r"); }

}  // namespace

BENCHMARK(BM_LengthSubstrInstrLike)->Arg(kGuarded)->Arg(kEngines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GlobTrim)->Arg(kGuarded)->Arg(kEngines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortNocase)->Arg(kGuarded)->Arg(kEngines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompareNocaseRtrim)->Arg(kGuarded)->Arg(kEngines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NoFunction)->Arg(kGuarded)->Unit(benchmark::kMillisecond);
