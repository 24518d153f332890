#include "db/page_collations.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "db/page_connection.hpp"
#include "db/statement_clock.hpp"

namespace db {
namespace {

// How much is compared between two looks at the clock, and what one comparison counts besides
// its bytes, so that many short comparisons look as well as one long one.
constexpr std::size_t kChunk = StatementClock::kWorkBetweenLooks;
constexpr std::size_t kWorkPerComparison = 64;

// Gave up: the statement is cut short, and every later comparison in it answers at once.
bool given_up() {
  const PageConnection* running = PageConnection::running_here();
  return running != nullptr && running->was_cut_short();
}

// Counts `work` done; true, having cut the statement short, once it is out of time.
bool give_up_after(std::size_t work) {
  if (!StatementClock::out_of_time_after_work(work)) return false;
  PageConnection::running_here()->cut_short();
  return true;
}

// Any answer does once the statement is cut short; this one is cheap and orders consistently.
int by_length(int n1, int n2) { return n1 - n2; }

std::uint64_t word_at(const unsigned char* z) {
  std::uint64_t word;
  std::memcpy(&word, z, sizeof word);
  return word;
}

constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

// The engine folds only ASCII capitals.
constexpr std::array<unsigned char, 256> kLower = [] {
  std::array<unsigned char, 256> lower{};
  for (int c = 0; c < 256; ++c)
    lower[static_cast<std::size_t>(c)] = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return lower;
}();

// The eight bytes with every ASCII capital made small: each byte's low seven bits plus 0x3f
// carry into its top bit from 'A' on, plus 0x25 from '[' on, and no byte carries into the next.
std::uint64_t folded(std::uint64_t word) {
  const std::uint64_t low = word & ~kHighBits;
  const std::uint64_t capitals = (low + 0x3f * kOnes) & ~(low + 0x25 * kOnes) & ~word & kHighBits;
  return word | (capitals >> 2);
}

bool has_zero_byte(std::uint64_t word) { return ((word - kOnes) & ~word & kHighBits) != 0; }

// Where the engine's sqlite3_strnicmp stops in [from, end): at the first byte of `a` that is zero
// or differs from `b`'s after folding, or at `end`. Eight bytes at a time where they pass.
std::size_t first_stop(const unsigned char* a, const unsigned char* b, std::size_t from, std::size_t end) {
  std::size_t i = from;
  for (;;) {
    while (i + 8 <= end) {
      const std::uint64_t word = word_at(a + i);
      if (has_zero_byte(word) || folded(word) != folded(word_at(b + i))) break;
      i += 8;
    }
    for (const std::size_t stop = std::min(end, i + 8); i < stop; ++i) {
      if (a[i] == 0 || kLower[a[i]] != kLower[b[i]]) return i;
    }
    if (i == end) return end;
  }
}

// sqlite3_strnicmp over the shorter length, then the lengths, as the engine's NOCASE: a zero
// byte in the first value ends the comparison there.
int nocase(void*, int n1, const void* key1, int n2, const void* key2) {
  if (given_up()) return by_length(n1, n2);
  const auto* a = static_cast<const unsigned char*>(key1);
  const auto* b = static_cast<const unsigned char*>(key2);
  const auto n = static_cast<std::size_t>(std::min(n1, n2));
  int r = 0;
  for (std::size_t from = 0; from < n;) {
    const std::size_t end = std::min(n, from + kChunk);
    const std::size_t stop = first_stop(a, b, from, end);
    if (give_up_after(stop - from + kWorkPerComparison)) return by_length(n1, n2);
    if (stop < end) {
      r = kLower[a[stop]] - kLower[b[stop]];
      break;
    }
    from = end;
  }
  return r != 0 ? r : n1 - n2;
}

// The length of [z, z + n) without its trailing spaces; -1 once the statement is cut short.
int without_trailing_spaces(const unsigned char* z, int n) {
  constexpr std::uint64_t kSpaces = 0x2020202020202020ull;
  auto end = static_cast<std::size_t>(n);
  while (end > 0) {
    const std::size_t floor = end > kChunk ? end - kChunk : 0;
    const std::size_t from = end;
    while (end >= floor + 8 && word_at(z + end - 8) == kSpaces) end -= 8;
    while (end > floor && z[end - 1] == ' ') --end;
    if (give_up_after(from - end + kWorkPerComparison)) return -1;
    if (end > floor) break;
  }
  return static_cast<int>(end);
}

// The engine's BINARY: memcmp over the shorter length, then the lengths.
int binary(const unsigned char* a, int n1, const unsigned char* b, int n2) {
  const auto n = static_cast<std::size_t>(std::min(n1, n2));
  for (std::size_t from = 0; from < n; from += kChunk) {
    const std::size_t length = std::min(kChunk, n - from);
    const int r = std::memcmp(a + from, b + from, length);
    if (give_up_after(length)) return by_length(n1, n2);
    if (r != 0) return r;
  }
  return n1 - n2;
}

// BINARY once trailing spaces are dropped, as the engine's RTRIM.
int rtrim(void*, int n1, const void* key1, int n2, const void* key2) {
  if (given_up()) return by_length(n1, n2);
  const auto* a = static_cast<const unsigned char*>(key1);
  const auto* b = static_cast<const unsigned char*>(key2);
  const int kept1 = without_trailing_spaces(a, n1);
  const int kept2 = kept1 < 0 ? -1 : without_trailing_spaces(b, n2);
  if (kept2 < 0) return by_length(n1, n2);
  return binary(a, kept1, b, kept2);
}

}  // namespace

void guard_collations(sqlite3* db) {
  // UTF-8 alone, as the engine's: a value in UTF-16 reaches them converted, as it reached the
  // engine's.
  sqlite3_create_collation_v2(db, "NOCASE", SQLITE_UTF8, nullptr, nocase, nullptr);
  sqlite3_create_collation_v2(db, "RTRIM", SQLITE_UTF8, nullptr, rtrim, nullptr);
}

}  // namespace db
