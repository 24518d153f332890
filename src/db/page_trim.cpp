#include "db/page_trim.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>

#include "db/engine_text.hpp"
#include "db/statement_clock.hpp"

namespace db {
namespace {

using engine_text::continuation;

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

// A polynomial hash over bytes, modulo 2^64: it grows by a byte at the right, and loses its
// rightmost byte, in one step each (the base is odd, so it has an inverse).
constexpr std::uint64_t kBase = 0x100000001b3ull;
constexpr std::uint64_t inverse(std::uint64_t odd) {
  std::uint64_t x = odd;  // Newton's iteration doubles the correct low bits each round
  for (int i = 0; i < 6; ++i) x *= 2 - odd * x;
  return x;
}
constexpr std::uint64_t kBaseInverse = inverse(kBase);
static_assert(kBase * kBaseInverse == 1);

std::uint64_t grow(std::uint64_t hash, unsigned char byte) { return hash * kBase + byte + 1; }
std::uint64_t shrink(std::uint64_t hash, unsigned char byte) { return (hash - byte - 1) * kBaseInverse; }
std::uint64_t hash_of(const unsigned char* z, std::size_t length) {
  std::uint64_t hash = 0;
  for (std::size_t i = 0; i < length; ++i) hash = grow(hash, z[i]);
  return hash;
}

// The set's characters, each with the smallest index it has in the set (the one the engine
// tries first): one-byte characters by their byte, longer ones (a lead byte with the
// continuation bytes after it) in an open-addressed table held in the engine's memory.
class TrimSet {
 public:
  TrimSet() { single_.fill(kNone); }
  ~TrimSet() { sqlite3_free(slots_); }
  TrimSet(const TrimSet&) = delete;
  TrimSet& operator=(const TrimSet&) = delete;

  enum class Built { ok, out_of_memory, stopped };

  Built build(const unsigned char* set, StatementClock& clock) {
    set_ = set;
    std::uint32_t index = 0;
    for (const unsigned char* z = set; *z != 0; ++index) {
      const unsigned char* start = z;
      engine_text::skip_char(z);
      const auto length = static_cast<std::size_t>(z - start);
      if (length == 1) {
        if (single_[*start] == kNone) single_[*start] = index;
      } else if (!insert(start, length, index)) {
        return Built::out_of_memory;
      }
      if (clock.out_of_time_after(length)) return Built::stopped;
    }
    return Built::ok;
  }

  std::uint32_t single(unsigned char byte) const { return single_[byte]; }
  bool leads(unsigned char byte) const { return byte >= 0xc0 && leads_[byte - 0xc0]; }

  // The index of the longer character whose bytes are [z, z + length), or kNone. Adds the
  // work of its comparisons to `work`.
  std::uint32_t find(const unsigned char* z, std::size_t length, std::uint64_t hash, std::size_t& work) const {
    if (slots_ == nullptr) return kNone;
    for (std::size_t at = position(hash);; at = (at + 1) & (capacity_ - 1)) {
      const Slot& slot = slots_[at];
      if (slot.index == kNone) return kNone;
      ++work;
      if (slot.length != length || slot.check != static_cast<std::uint32_t>(hash)) continue;
      work += length;
      if (std::memcmp(set_ + slot.offset, z, length) == 0) return slot.index;
    }
  }

 private:
  struct Slot {
    std::uint32_t offset;
    std::uint32_t length;
    std::uint32_t index;  // kNone: free
    std::uint32_t check;  // the hash's low half
  };

  // Fibonacci hashing: the multiplied hash's top bits.
  std::size_t position(std::uint64_t hash) const { return (hash * 0x9E3779B97F4A7C15ull) >> (64 - bits_); }

  bool insert(const unsigned char* z, std::size_t length, std::uint32_t index) {
    if ((count_ + 1) * 2 > capacity_ && !resize(capacity_ == 0 ? 4 : bits_ + 1)) return false;
    std::size_t work = 0;
    const std::uint64_t hash = hash_of(z, length);
    if (find(z, length, hash, work) != kNone) return true;  // an earlier index is kept
    place({static_cast<std::uint32_t>(z - set_), static_cast<std::uint32_t>(length), index,
           static_cast<std::uint32_t>(hash)},
          hash);
    leads_[*z - 0xc0] = true;
    ++count_;
    return true;
  }

  void place(const Slot& slot, std::uint64_t hash) {
    std::size_t at = position(hash);
    while (slots_[at].index != kNone) at = (at + 1) & (capacity_ - 1);
    slots_[at] = slot;
  }

  bool resize(int bits) {
    const std::size_t capacity = std::size_t{1} << bits;
    auto* slots = static_cast<Slot*>(sqlite3_malloc64(capacity * sizeof(Slot)));
    if (slots == nullptr) return false;
    for (std::size_t i = 0; i < capacity; ++i) slots[i].index = kNone;
    Slot* old = slots_;
    const std::size_t old_capacity = capacity_;
    slots_ = slots;
    capacity_ = capacity;
    bits_ = bits;
    for (std::size_t i = 0; i < old_capacity; ++i) {
      if (old[i].index != kNone) place(old[i], hash_of(set_ + old[i].offset, old[i].length));
    }
    sqlite3_free(old);
    return true;
  }

  const unsigned char* set_ = nullptr;
  std::array<std::uint32_t, 256> single_{};
  std::array<bool, 64> leads_{};  // by lead byte - 0xc0: whether a longer character starts with it
  Slot* slots_ = nullptr;
  std::size_t capacity_ = 0;
  int bits_ = 0;
  std::size_t count_ = 0;
};

// Bytes the set's characters take off the left of [in, in + n); false once out of time.
bool trim_left(const TrimSet& set, const unsigned char*& in, std::size_t& n, StatementClock& clock) {
  while (n > 0) {
    std::uint32_t best = set.single(in[0]);
    std::size_t taken = 1;
    std::size_t work = 1;
    if (set.leads(in[0])) {
      std::uint64_t hash = grow(0, in[0]);
      for (std::size_t length = 2; length <= n && continuation(in[length - 1]); ++length) {
        hash = grow(hash, in[length - 1]);
        const std::uint32_t index = set.find(in, length, hash, work);
        if (index < best) {
          best = index;
          taken = length;
        }
      }
    }
    if (clock.out_of_time_after(work)) return false;
    if (best == kNone) break;
    in += taken;
    n -= taken;
  }
  return true;
}

// The same off the right. The one longer character that can end there is the lead byte
// before the last run of continuation bytes with that run; its hash loses a byte as the run
// does.
bool trim_right(const TrimSet& set, const unsigned char* in, std::size_t& n, StatementClock& clock) {
  std::size_t run_end = 0;  // the end for which `run` and `hash` hold; 0: none yet
  std::size_t run = 0;
  std::uint64_t hash = 0;
  while (n > 0) {
    std::size_t work = 1;
    if (run_end == n + 1 && run > 0) {
      hash = shrink(hash, in[n]);
      --run;
    } else if (run_end != n) {
      run = 0;
      while (run < n && continuation(in[n - 1 - run])) ++run;
      hash = run < n ? hash_of(in + n - run - 1, run + 1) : 0;
      work += run;
    }
    run_end = n;
    std::uint32_t best = set.single(in[n - 1]);
    std::size_t taken = 1;
    if (run > 0 && run < n && set.leads(in[n - run - 1])) {
      const std::uint32_t index = set.find(in + n - run - 1, run + 1, hash, work);
      if (index < best) {
        best = index;
        taken = run + 1;
      }
    }
    if (clock.out_of_time_after(work)) return false;
    if (best == kNone) break;
    n -= taken;
  }
  return true;
}

// Whether the set has more characters than the engine takes: it holds 12 bytes for each, within
// the length limit. Counted only for a set that may have so many. Nullopt once out of time.
std::optional<bool> too_many_characters(sqlite3_context* context, sqlite3_value* set_value, const unsigned char* set,
                                        StatementClock& clock) {
  constexpr std::int64_t kBytesPerCharacter = 12;
  const std::int64_t limit = sqlite3_limit(sqlite3_context_db_handle(context), SQLITE_LIMIT_LENGTH, -1);
  if (sqlite3_value_bytes(set_value) <= limit / kBytesPerCharacter) return false;
  std::int64_t count = 0;
  for (const unsigned char* z = set; *z != 0; ++count) {
    const unsigned char* start = z;
    engine_text::skip_char(z);
    if (clock.out_of_time_after(static_cast<std::size_t>(z - start))) return std::nullopt;
  }
  return count * kBytesPerCharacter > limit;
}

}  // namespace

void guarded_trim(sqlite3_context* context, int argc, sqlite3_value** argv) {
  StatementClock clock;
  if (clock.out_of_time_at_call(argc, argv)) return stop_call(context);
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return;
  const unsigned char* in = sqlite3_value_text(argv[0]);
  if (in == nullptr) return;
  auto n = static_cast<std::size_t>(static_cast<unsigned>(sqlite3_value_bytes(argv[0])));
  const unsigned char* set_text = reinterpret_cast<const unsigned char*>(" ");
  if (argc == 2) {
    if ((set_text = sqlite3_value_text(argv[1])) == nullptr) return;
    const std::optional<bool> too_many = too_many_characters(context, argv[1], set_text, clock);
    if (!too_many) return stop_call(context);
    if (*too_many) return sqlite3_result_error_toobig(context);
  }
  TrimSet set;
  switch (set.build(set_text, clock)) {
    case TrimSet::Built::ok: break;
    case TrimSet::Built::out_of_memory: return sqlite3_result_error_nomem(context);
    case TrimSet::Built::stopped: return stop_call(context);
  }
  const auto sides = static_cast<int>(reinterpret_cast<std::intptr_t>(sqlite3_user_data(context)));
  if ((sides & 1) != 0 && !trim_left(set, in, n, clock)) return stop_call(context);
  if ((sides & 2) != 0 && !trim_right(set, in, n, clock)) return stop_call(context);
  sqlite3_result_text(context, reinterpret_cast<const char*>(in), static_cast<int>(n), SQLITE_TRANSIENT);
}

}  // namespace db
