// Encrypted storage against plain SQLite on the same machine, same code path, one run:
// kv_set of 10,000 distinct keys, kv_all of 10,000 pairs, and a 100,000-row insert (one
// transaction) and scan (after reopening, so pages are read and decrypted) in a page database.
// Prints our throughput as a share of plain SQLite's for each, from the median CPU time of the
// repetitions.
//
// Both sides run the same statements through the same code: the key-value store, or a page
// connection with the page guard and its statement limit. The one difference SQLite sees is the
// cipher's 32 reserved bytes per page, which the file format needs. Files go to the temporary
// folder; with TMPDIR on a tmpfs (/dev/shm) the figures show the cipher's cost, not the disk's:
// on a disk every kv_set waits for its syncs and both sides take about the same time. On a busy
// machine, ask for more repetitions (--benchmark_repetitions=N) and interleave them
// (--benchmark_enable_random_interleaving=true).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "db/connection.hpp"
#include "db/manager.hpp"
#include "db/page_connection.hpp"
#include "db/page_guard.hpp"
#include "db/statement.hpp"
#include "db/vfs.hpp"
#include "kv/commands.hpp"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr int kPairs = 10'000;
constexpr int kRows = 100'000;
const std::string kKeyHex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

enum Mode { kEncrypted = 0, kPlain = 1 };

fs::path fresh_folder(const std::string& name) {
  fs::path dir = fs::temp_directory_path() / ("pellucor-bench-" + std::to_string(getpid())) / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

db::Connection open_plain(const fs::path& path) {
  db::register_encrypting_vfs();
  sqlite3* raw = nullptr;
  sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                  db::plain_vfs_name());
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, 5000);
  return db::Connection(raw);
}

db::Connection open_connection(Mode mode, const fs::path& path) {
  if (mode == kPlain) return open_plain(path);
  auto opened = db::open_encrypted(path, kKeyHex);
  if (!opened) {
    std::fprintf(stderr, "%s\n", opened.error().c_str());
    std::abort();
  }
  return std::move(*opened);
}

std::unique_ptr<kv::KvStore> open_store(Mode mode, const fs::path& folder) {
  auto store = kv::KvStore::open(open_connection(mode, folder / "state.db"));
  if (!store) {
    std::fprintf(stderr, "%s\n", store.error().c_str());
    std::abort();
  }
  return std::move(*store);
}

std::string value_of(int i) { return "value " + std::to_string(i) + std::string(40, 'v'); }

void BM_KvSet(benchmark::State& state) {
  const auto mode = static_cast<Mode>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    auto store = open_store(mode, fresh_folder("kv-set"));
    state.ResumeTiming();
    for (int i = 0; i < kPairs; ++i) {
      if (!kv::kv_set(*store, "key-" + std::to_string(i), value_of(i))) state.SkipWithError("kv_set failed");
    }
  }
  state.SetItemsProcessed(state.iterations() * kPairs);
}

void BM_KvAll(benchmark::State& state) {
  const auto mode = static_cast<Mode>(state.range(0));
  const fs::path folder = fresh_folder("kv-all");
  {
    auto connection = open_connection(mode, folder / "state.db");
    db::execute_statement(connection.get(), "CREATE TABLE kv (key TEXT PRIMARY KEY, value TEXT NOT NULL)", json::array());
    db::execute_statement(connection.get(), "BEGIN", json::array());
    for (int i = 0; i < kPairs; ++i) {
      db::execute_statement(connection.get(), "INSERT INTO kv VALUES (?1, ?2)",
                            json::array({"key-" + std::to_string(i), value_of(i)}));
    }
    db::execute_statement(connection.get(), "COMMIT", json::array());
  }
  auto store = open_store(mode, folder);
  for (auto _ : state) {
    auto all = kv::kv_all(*store);
    if (!all || all->size() != kPairs) state.SkipWithError("kv_all failed");
    benchmark::DoNotOptimize(all);
  }
  state.SetItemsProcessed(state.iterations() * kPairs);
}

// A page database as the commands run it: one page connection, with the page guard, around an
// encrypted or a plain connection.
struct PageDb {
  Mode mode;
  fs::path folder;
  std::unique_ptr<db::PageConnection> page;

  void open() {
    auto connection = open_connection(mode, folder / "items.db");
    db::guard_page_connection(connection.get());
    page = std::make_unique<db::PageConnection>("items.db", std::move(connection), db::kStatementLimit);
  }
  void close() { page.reset(); }
  std::expected<nlohmann::ordered_json, std::string> execute(const std::string& sql, const json& params) {
    return page->run([&](sqlite3* db, const db::StopCause& stopped) {
      return db::execute_statement(db, sql, params, stopped);
    });
  }
  std::expected<nlohmann::ordered_json, std::string> query(const std::string& sql) {
    return page->run([&](sqlite3* db, const db::StopCause& stopped) {
      return db::query_statement(db, sql, json::array(), stopped);
    });
  }
};

void BM_PageInsertScan(benchmark::State& state) {
  const auto mode = static_cast<Mode>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    PageDb page{mode, fresh_folder("page"), nullptr};
    page.open();
    page.execute("CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT NOT NULL, qty INTEGER, data BLOB)", json::array());
    state.ResumeTiming();
    page.execute("BEGIN", json::array());
    for (int i = 0; i < kRows; ++i) {
      json params = json::array({"item " + std::to_string(i), i * 7, json{{"bytes", "AAECAwQFBgcICQ=="}}});
      if (!page.execute("INSERT INTO items (name, qty, data) VALUES (?1, ?2, ?3)", params)) {
        state.SkipWithError("insert failed");
      }
    }
    page.execute("COMMIT", json::array());
    state.PauseTiming();
    page.close();
    page.open();
    state.ResumeTiming();
    auto rows = page.query("SELECT * FROM items");
    if (!rows || rows->size() != kRows) state.SkipWithError("scan failed");
    state.PauseTiming();
    page.close();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

BENCHMARK(BM_KvSet)->Arg(kEncrypted)->Arg(kPlain)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_KvAll)->Arg(kEncrypted)->Arg(kPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageInsertScan)->Arg(kEncrypted)->Arg(kPlain)->Unit(benchmark::kMillisecond)->Iterations(1);

// Collects the CPU time per iteration of every repetition, then prints the ratios of the medians.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
      const int mode = run.run_name.args == "0" ? kEncrypted : kPlain;
      times_[run.run_name.function_name][mode].push_back(run.cpu_accumulated_time / static_cast<double>(run.iterations));
    }
  }
  void print_ratios() const {
    std::printf("\nEncrypted throughput as a share of plain SQLite's (median CPU time; target >= 90%%):\n");
    for (const auto& [name, modes] : times_) {
      auto enc = modes.find(kEncrypted), plain = modes.find(kPlain);
      if (enc == modes.end() || plain == modes.end()) continue;
      const double ours = median(enc->second), theirs = median(plain->second);
      std::printf("  %-20s %6.1f%%  (ours %.1f ms, plain %.1f ms)\n", name.c_str(), 100.0 * theirs / ours, ours * 1e3,
                  theirs * 1e3);
    }
  }

 private:
  static double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  }

  std::map<std::string, std::map<int, std::vector<double>>> times_;
};

}  // namespace

int main(int argc, char** argv) {
  // Three repetitions unless the command line asks for another number (a later flag wins).
  std::vector<char*> args(argv, argv + argc);
  std::string repetitions = "--benchmark_repetitions=3";
  args.insert(args.begin() + 1, repetitions.data());
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratios();
  fs::remove_all(fs::temp_directory_path() / ("pellucor-bench-" + std::to_string(getpid())));
  benchmark::Shutdown();
  return 0;
}
