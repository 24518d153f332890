/*
 * Holds a small cache of pages in which a byte comparison stands in for a run of the cipher. A
 * page enters in two steps: fill() hands out two buffers for the caller to write, and filled()
 * makes the entry visible to the lookups. The lookups return pointers into the entries' own
 * buffers, so a later fill() or clear() can overwrite or free what they point to.
 */
#include "db/page_memo.hpp"

#include <algorithm>
#include <cstring>

#include <sodium.h>

#include "db/page_cipher.hpp"

namespace db::vfs {
namespace {

// Images kept, in bytes (and as much again of plaintext): the 16 pages of a small transaction at
// the usual 4 KiB page, never fewer than 2 pages.
constexpr std::size_t kImageBytes = 64 * 1024;
constexpr std::size_t kLeastEntries = 2;

}  // namespace

PageMemo::~PageMemo() { clear(); }

const PageMemo::Entry* PageMemo::find(std::uint32_t pgno, std::uint32_t size) const {
  for (const auto& e : entries_) {
    if (e.pgno == pgno && e.stored.size() == size) return &e;  // pgno 0: being filled
  }
  return nullptr;
}

PageMemo::Forms PageMemo::fill(std::uint32_t pgno, std::uint32_t size) {
  // 4096-byte pages give 65536 / 4096 = 16 entries; 65536-byte pages would give 1, so the minimum
  // raises it to 2.
  const std::size_t capacity = std::max(kLeastEntries, kImageBytes / size);
  // The page's own entry, else a free one, else a new one while there is room, else the oldest.
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.pgno == pgno; });
  if (it == entries_.end()) {
    it = std::find_if(entries_.begin(), entries_.end(), [](const Entry& e) { return e.pgno == 0; });
  }
  if (it == entries_.end() && entries_.size() < capacity) {
    it = entries_.emplace(entries_.end());
  } else if (it == entries_.end()) {
    // The index may stand one past the end after the last entry was replaced: with 16 entries, 16
    // wraps to 0.
    next_ %= entries_.size();
    it = entries_.begin() + static_cast<std::ptrdiff_t>(next_++);
  }
  // Hides the entry while its buffers are rewritten; if filled() never follows, it stays free for
  // the next fill().
  it->pgno = 0;
  it->stored.resize(size);
  it->plain.resize(size);
  pending_ = &*it;
  pending_pgno_ = pgno;
  return {it->stored.data(), it->plain.data()};
}

// Needs a fill() before it with no clear() between, as pending_ is null otherwise.
void PageMemo::filled() {
  const std::size_t body = pending_->stored.size() - cipher::kReserve;
  std::memcpy(pending_->plain.data() + body, pending_->stored.data() + body, cipher::kReserve);
  pending_->pgno = pending_pgno_;
  pending_ = nullptr;
}

const std::uint8_t* PageMemo::plain_of(std::uint32_t pgno, const std::uint8_t* stored, std::uint32_t size) const {
  const Entry* e = find(pgno, size);
  return e != nullptr && std::memcmp(e->stored.data(), stored, size) == 0 ? e->plain.data() : nullptr;
}

const std::uint8_t* PageMemo::plain_of_reserve(std::uint32_t pgno, const std::uint8_t* reserve,
                                               std::uint32_t size) const {
  const Entry* e = find(pgno, size);
  const std::size_t body = size - cipher::kReserve;
  return e != nullptr && std::memcmp(e->stored.data() + body, reserve, cipher::kReserve) == 0 ? e->plain.data() : nullptr;
}

const std::uint8_t* PageMemo::stored_of(std::uint32_t pgno, const std::uint8_t* plain, std::uint32_t size) const {
  const Entry* e = find(pgno, size);
  return e != nullptr && std::memcmp(e->plain.data(), plain, size - cipher::kReserve) == 0 ? e->stored.data() : nullptr;
}

void PageMemo::clear() {
  // Wiped before the vectors release their memory; the stored images are encrypted and are just
  // freed.
  for (auto& e : entries_) sodium_memzero(e.plain.data(), e.plain.size());
  entries_.clear();
  next_ = 0;
  pending_ = nullptr;
}

}  // namespace db::vfs
