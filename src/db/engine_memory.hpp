#pragma once
// The database engine's memory in two shares: what page statements take, capped, and what the
// host's own storage takes, which page SQL never takes from it. Every block the engine allocates
// carries its share, so a free on any thread gives the bytes back to the share that took them.

#include <cstdint>

namespace db {

// The most the page's statements may hold of the engine's memory, all its databases together:
// past it an allocation fails and the statement with "out of memory". Room for three values at
// the page's length limit (an INSERT of one holds the bound copy, the value and its record)
// beside the page caches.
inline constexpr std::int64_t kPageEngineShare = std::int64_t{192} << 20;
// Room the host's own storage always has beside the page's share: the largest value the page
// can hand the key-value store (one command's arguments, 64 MiB) with its record and caches.
inline constexpr std::int64_t kHostEngineShare = std::int64_t{96} << 20;
// The engine's own limit on all its memory, a backstop above both shares.
inline constexpr std::int64_t kEngineHeapLimit = kPageEngineShare + kHostEngineShare;
// Past this the page caches recycle their pages instead of growing (PRAGMA cache_size aside),
// so the caches of many open databases stay under the limits above.
inline constexpr std::int64_t kEngineCacheHeap = std::int64_t{96} << 20;
// Once a page statement is out of time, its allocations larger than this fail, so a row of
// calls that each build a large value ends within one call of the limit. Smaller ones pass: the
// statement's rollback takes blocks of up to a page of the largest size with the cache's header
// to put pages back.
inline constexpr std::int64_t kLargestAllocationPastTime = std::int64_t{72} << 10;

// Installs the shares and the limits above, once per process, before the engine first
// initializes: early in main, and at the first open of a database. When the engine has
// initialized already, says so on stderr and limits all its memory together to the page's share.
void share_engine_memory();

// The bytes of engine memory the page's statements hold now.
std::int64_t page_engine_memory();

}  // namespace db
