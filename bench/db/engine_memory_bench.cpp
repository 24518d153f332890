// The engine's allocations, one allocation and its free at a time, as the host's own storage
// makes them and as a running page statement makes them, at a small value's size, a page's and
// a large value's. Compares the per-call cost of the engine's memory before and after a change
// to how it is counted.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "db/connection.hpp"
#include "db/manager.hpp"
#include "db/page_connection.hpp"
#include "db/statement.hpp"

namespace {

namespace fs = std::filesystem;

const std::string kKeyHex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

// The folder of the one page database, removed at the end.
struct Folder {
  fs::path path = fs::temp_directory_path() / ("pellucor-bench-" + std::to_string(getpid()));
  Folder() { fs::create_directories(path); }
  ~Folder() { fs::remove_all(path); }
};

db::Connection open_database(const fs::path& path) {
  auto opened = db::open_encrypted(path, kKeyHex);
  if (!opened) {
    std::fprintf(stderr, "%s\n", opened.error().c_str());
    std::abort();
  }
  return std::move(*opened);
}

// One page database, opened once: the engine sets its memory up at the first open.
struct PageDatabase {
  Folder folder;
  db::PageConnection page{"memory.db", open_database(folder.path / "memory.db"), db::kStatementLimit};
};

db::PageConnection& page_connection() {
  static PageDatabase database;
  return database.page;
}

void allocate(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  for (auto _ : state) {
    void* p = sqlite3_malloc(size);
    benchmark::DoNotOptimize(p);
    sqlite3_free(p);
  }
}

void BM_HostAllocation(benchmark::State& state) {
  page_connection();
  allocate(state);
}

void BM_PageAllocation(benchmark::State& state) {
  page_connection().run([&](sqlite3*, const db::StopCause&) -> std::expected<nlohmann::ordered_json, std::string> {
    allocate(state);
    return nullptr;
  });
}

BENCHMARK(BM_HostAllocation)->Arg(64)->Arg(4400)->Arg(1 << 20);
BENCHMARK(BM_PageAllocation)->Arg(64)->Arg(4400)->Arg(1 << 20);

}  // namespace
