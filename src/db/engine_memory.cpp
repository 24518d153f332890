#include "db/engine_memory.hpp"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <sqlite3.h>

#include "db/page_connection.hpp"

namespace db {
namespace {

enum Share : std::uint64_t { kHost = 0, kPage = 1 };

// Before every block: its share. Sixteen bytes keep the alignment the engine's own methods give.
constexpr int kHeader = 16;

sqlite3_mem_methods engine_methods{};  // the engine's own, which ours wrap
std::atomic<std::int64_t> held[2];     // the bytes each share holds

Share share_here() { return PageConnection::running_here() != nullptr ? kPage : kHost; }

void* block_of(void* p) { return static_cast<char*>(p) - kHeader; }

Share share_of(const void* block) {
  std::uint64_t share;
  std::memcpy(&share, block, sizeof share);
  return static_cast<Share>(share);
}

void* marked(void* block, Share share) {
  const std::uint64_t value = share;
  std::memcpy(block, &value, sizeof value);
  return static_cast<char*>(block) + kHeader;
}

std::int64_t usable(void* block) { return engine_methods.xSize(block) - kHeader; }

std::int64_t rounded(int n) { return engine_methods.xRoundup(n + kHeader) - kHeader; }

void count(Share share, std::int64_t bytes) {
  if (bytes != 0) held[share].fetch_add(bytes, std::memory_order_relaxed);
}

// Counts `bytes` more for `share`; the page's share refuses what would take it past its cap.
bool take(Share share, std::int64_t bytes) {
  const std::int64_t now = held[share].fetch_add(bytes, std::memory_order_relaxed) + bytes;
  if (share == kPage && bytes > 0 && now > kPageEngineShare) {
    count(share, -bytes);
    return false;
  }
  return true;
}

// A page statement out of time gets no large block: the call that builds a value fails, and the
// statement with it. The clock is read only for a large block.
bool too_late(Share share, int n) {
  return share == kPage && n > kLargestAllocationPastTime && PageConnection::running_here()->out_of_time();
}

void* x_malloc(int n) {
  const Share share = share_here();
  if (too_late(share, n)) return nullptr;
  const std::int64_t wanted = rounded(n);
  if (!take(share, wanted)) return nullptr;
  void* block = engine_methods.xMalloc(n + kHeader);
  if (block == nullptr) {
    count(share, -wanted);
    return nullptr;
  }
  count(share, usable(block) - wanted);
  return marked(block, share);
}

void x_free(void* p) {
  if (p == nullptr) return;
  void* block = block_of(p);
  count(share_of(block), -usable(block));
  engine_methods.xFree(block);
}

// The grown or shrunk block belongs to the share of the thread that asks.
void* x_realloc(void* p, int n) {
  if (p == nullptr) return x_malloc(n);
  void* block = block_of(p);
  const Share from = share_of(block);
  const Share to = share_here();
  if (too_late(to, n)) return nullptr;
  const std::int64_t before = usable(block);
  const std::int64_t wanted = rounded(n);
  count(from, -before);
  if (!take(to, wanted)) {
    count(from, before);
    return nullptr;
  }
  void* moved = engine_methods.xRealloc(block, n + kHeader);
  if (moved == nullptr) {
    count(to, -wanted);
    count(from, before);
    return nullptr;
  }
  count(to, usable(moved) - wanted);
  return marked(moved, to);
}

int x_size(void* p) { return p == nullptr ? 0 : static_cast<int>(usable(block_of(p))); }

int x_roundup(int n) { return static_cast<int>(rounded(n)); }

int x_init(void*) { return engine_methods.xInit(engine_methods.pAppData); }

void x_shutdown(void*) { engine_methods.xShutdown(engine_methods.pAppData); }

const sqlite3_mem_methods kSharedMethods{x_malloc, x_free, x_realloc, x_size, x_roundup, x_init, x_shutdown, nullptr};

bool install_shared_methods() {
  sqlite3_mem_methods own{};
  // Either fails only once the engine has initialized.
  if (sqlite3_config(SQLITE_CONFIG_GETMALLOC, &own) != SQLITE_OK) return false;
  engine_methods = own;
  return sqlite3_config(SQLITE_CONFIG_MALLOC, &kSharedMethods) == SQLITE_OK;
}

}  // namespace

void share_engine_memory() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::int64_t limit = kEngineHeapLimit;
    if (!install_shared_methods()) {
      std::fputs("db: the database engine initialized before its memory could be shared out; the page's SQL "
                 "and the host's own storage share one limit\n",
                 stderr);
      limit = kPageEngineShare;
    }
    // Either call initializes the engine: it must come after the methods.
    sqlite3_hard_heap_limit64(limit);
    sqlite3_soft_heap_limit64(kEngineCacheHeap);
  });
}

std::int64_t page_engine_memory() { return held[kPage].load(std::memory_order_relaxed); }

}  // namespace db
