#include "db/page_functions.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

#include "db/engine_text.hpp"
#include "db/page_like.hpp"
#include "db/page_trim.hpp"
#include "db/statement_clock.hpp"

namespace db {
namespace {

using engine_text::continuation;
using engine_text::skip_char;

// How much of a value one search looks through between two looks at the clock; a longer
// needle widens it to the needle's length, so each window costs at most twice its size.
constexpr std::size_t kSearchWindow = std::size_t{1} << 20;

struct Found {
  std::optional<std::size_t> at;
  bool stopped = false;
};

// The first place `needle` starts in `haystack`. glibc's memmem takes time linear in the
// haystack for a needle longer than 256 bytes (Two-Way) and looks at no more than the needle
// at each place for a shorter one, where the engine compares the whole needle at every place.
Found search(const unsigned char* haystack, std::size_t haystack_size, const unsigned char* needle,
             std::size_t needle_size, StatementClock& clock) {
  const std::size_t window = std::max(kSearchWindow, needle_size);
  for (std::size_t start = 0; start + needle_size <= haystack_size; start += window) {
    const std::size_t end = std::min(haystack_size, start + window + needle_size - 1);
    if (const void* at = memmem(haystack + start, end - start, needle, needle_size)) {
      return {static_cast<std::size_t>(static_cast<const unsigned char*>(at) - haystack)};
    }
    if (clock.out_of_time_after(end - start)) return {std::nullopt, true};
  }
  return {};
}

// Characters that start in [z, end): bytes that are no continuation byte.
std::size_t starts_in(const unsigned char* z, const unsigned char* end) {
  return static_cast<std::size_t>(std::count_if(z, end, [](unsigned char byte) { return !continuation(byte); }));
}

// Whether the call must stop; fails it when so.
bool stopped_before(sqlite3_context* context, int argc, sqlite3_value** argv) {
  if (!StatementClock().out_of_time_at_call(argc, argv)) return false;
  stop_call(context);
  return true;
}

void guarded_length(sqlite3_context* context, int argc, sqlite3_value** argv) {
  if (stopped_before(context, argc, argv)) return;
  switch (sqlite3_value_type(argv[0])) {
    case SQLITE_BLOB:
    case SQLITE_INTEGER:
    case SQLITE_FLOAT: sqlite3_result_int(context, sqlite3_value_bytes(argv[0])); break;
    case SQLITE_TEXT: {
      const unsigned char* z = sqlite3_value_text(argv[0]);
      if (z == nullptr) return;
      // Up to a zero byte; continuation bytes after a lead byte belong to its character, a
      // stray one counts as a character.
      std::int64_t count = 0;
      while (*z != 0) {
        skip_char(z);
        ++count;
      }
      sqlite3_result_int(context, static_cast<int>(count));
      break;
    }
    default: sqlite3_result_null(context); break;
  }
}

void guarded_substr(sqlite3_context* context, int argc, sqlite3_value** argv) {
  if (stopped_before(context, argc, argv)) return;
  if (sqlite3_value_type(argv[1]) == SQLITE_NULL || (argc == 3 && sqlite3_value_type(argv[2]) == SQLITE_NULL)) return;
  const int type = sqlite3_value_type(argv[0]);
  std::int64_t p1 = sqlite3_value_int(argv[1]);
  const unsigned char* z;
  std::int64_t length = 0;
  if (type == SQLITE_BLOB) {
    length = sqlite3_value_bytes(argv[0]);
    z = static_cast<const unsigned char*>(sqlite3_value_blob(argv[0]));
    if (z == nullptr) return;
  } else {
    z = sqlite3_value_text(argv[0]);
    if (z == nullptr) return;
    if (p1 < 0) {
      for (const unsigned char* z2 = z; *z2 != 0; ++length) skip_char(z2);
    }
  }
  std::int64_t p2;
  bool negative_p2 = false;
  if (argc == 3) {
    p2 = sqlite3_value_int(argv[2]);
    if (p2 < 0) {
      p2 = -p2;
      negative_p2 = true;
    }
  } else {
    p2 = sqlite3_limit(sqlite3_context_db_handle(context), SQLITE_LIMIT_LENGTH, -1);
  }
  if (p1 < 0) {
    p1 += length;
    if (p1 < 0) {
      p2 += p1;
      if (p2 < 0) p2 = 0;
      p1 = 0;
    }
  } else if (p1 > 0) {
    --p1;
  } else if (p2 > 0) {
    --p2;
  }
  if (negative_p2) {
    p1 -= p2;
    if (p1 < 0) {
      p2 += p1;
      p1 = 0;
    }
  }
  if (type != SQLITE_BLOB) {
    for (; *z != 0 && p1 > 0; --p1) skip_char(z);
    const unsigned char* z2 = z;
    for (; *z2 != 0 && p2 > 0; --p2) skip_char(z2);
    sqlite3_result_text64(context, reinterpret_cast<const char*>(z), static_cast<sqlite3_uint64>(z2 - z),
                          SQLITE_TRANSIENT, SQLITE_UTF8);
  } else {
    if (p1 + p2 > length) {
      p2 = length - p1;
      if (p2 < 0) p2 = 0;
    }
    sqlite3_result_blob64(context, p2 > 0 ? z + p1 : z, static_cast<sqlite3_uint64>(p2), SQLITE_TRANSIENT);
  }
}

struct ValueFree {
  void operator()(sqlite3_value* value) const { sqlite3_value_free(value); }
};
using OwnedValue = std::unique_ptr<sqlite3_value, ValueFree>;

// A place in text counts the characters before it and only a character's start matches; in
// two blobs it counts bytes. A text and a blob are both read as text.
void guarded_instr(sqlite3_context* context, int argc, sqlite3_value** argv) {
  StatementClock clock;
  if (clock.out_of_time_at_call(argc, argv)) return stop_call(context);
  const int haystack_type = sqlite3_value_type(argv[0]);
  const int needle_type = sqlite3_value_type(argv[1]);
  if (haystack_type == SQLITE_NULL || needle_type == SQLITE_NULL) return;
  int haystack_size = sqlite3_value_bytes(argv[0]);
  int needle_size = sqlite3_value_bytes(argv[1]);
  if (needle_size <= 0) return sqlite3_result_int(context, 1);
  const unsigned char* haystack;
  const unsigned char* needle;
  bool text = true;
  OwnedValue haystack_copy;
  OwnedValue needle_copy;
  if (haystack_type == SQLITE_BLOB && needle_type == SQLITE_BLOB) {
    haystack = static_cast<const unsigned char*>(sqlite3_value_blob(argv[0]));
    needle = static_cast<const unsigned char*>(sqlite3_value_blob(argv[1]));
    text = false;
  } else if (haystack_type != SQLITE_BLOB && needle_type != SQLITE_BLOB) {
    haystack = sqlite3_value_text(argv[0]);
    needle = sqlite3_value_text(argv[1]);
  } else {
    haystack_copy.reset(sqlite3_value_dup(argv[0]));
    haystack = sqlite3_value_text(haystack_copy.get());
    if (haystack == nullptr) return sqlite3_result_error_nomem(context);
    haystack_size = sqlite3_value_bytes(haystack_copy.get());
    needle_copy.reset(sqlite3_value_dup(argv[1]));
    needle = sqlite3_value_text(needle_copy.get());
    if (needle == nullptr) return sqlite3_result_error_nomem(context);
    needle_size = sqlite3_value_bytes(needle_copy.get());
  }
  if (needle == nullptr || (haystack_size > 0 && haystack == nullptr)) return sqlite3_result_error_nomem(context);
  const auto h_size = static_cast<std::size_t>(haystack_size);
  const auto n_size = static_cast<std::size_t>(needle_size);
  std::optional<std::size_t> at;
  if (n_size == 0) {
    // A text that came out empty (a blob read as UTF-16 text): the engine stops at the first
    // zero byte, its text's end at the latest.
    at = static_cast<std::size_t>(static_cast<const unsigned char*>(std::memchr(haystack, 0, h_size + 1)) - haystack);
  } else if (text && continuation(needle[0])) {
    // Only the very first place may start with a continuation byte.
    if (n_size <= h_size && std::memcmp(haystack, needle, n_size) == 0) at = 0;
  } else {
    const Found found = search(haystack, h_size, needle, n_size, clock);
    if (found.stopped) return stop_call(context);
    at = found.at;
  }
  if (!at) return sqlite3_result_int(context, 0);
  const std::size_t place = text && *at > 0 ? 1 + starts_in(haystack + 1, haystack + *at + 1) : *at + 1;
  sqlite3_result_int64(context, static_cast<sqlite3_int64>(place));
}

// Every place the pattern starts, from left to right and not overlapping, gets the
// replacement; the output grows as the engine's does.
void guarded_replace(sqlite3_context* context, int argc, sqlite3_value** argv) {
  StatementClock clock;
  if (clock.out_of_time_at_call(argc, argv)) return stop_call(context);
  const unsigned char* source = sqlite3_value_text(argv[0]);
  if (source == nullptr) return;
  const auto source_size = static_cast<std::size_t>(sqlite3_value_bytes(argv[0]));
  const unsigned char* pattern = sqlite3_value_text(argv[1]);
  if (pattern == nullptr) return;
  if (pattern[0] == 0) return sqlite3_result_value(context, argv[0]);
  const auto pattern_size = static_cast<std::size_t>(sqlite3_value_bytes(argv[1]));
  const unsigned char* replacement = sqlite3_value_text(argv[2]);
  if (replacement == nullptr) return;
  const auto replacement_size = static_cast<std::size_t>(sqlite3_value_bytes(argv[2]));
  const auto limit = static_cast<std::int64_t>(sqlite3_limit(sqlite3_context_db_handle(context), SQLITE_LIMIT_LENGTH, -1));
  auto out_size = static_cast<std::int64_t>(source_size) + 1;
  if (out_size > limit) return sqlite3_result_error_toobig(context);
  auto* out = static_cast<unsigned char*>(sqlite3_malloc64(static_cast<sqlite3_uint64>(out_size)));
  if (out == nullptr) return sqlite3_result_error_nomem(context);
  std::size_t i = 0;
  std::size_t j = 0;
  unsigned grown = 0;
  while (source_size - i >= pattern_size) {
    const Found found = search(source + i, source_size - i, pattern, pattern_size, clock);
    if (found.stopped) {
      sqlite3_free(out);
      return stop_call(context);
    }
    if (!found.at) break;
    std::memcpy(out + j, source + i, *found.at);
    j += *found.at;
    i += *found.at;
    if (replacement_size > pattern_size) {
      out_size += static_cast<std::int64_t>(replacement_size - pattern_size);
      if (out_size - 1 > limit) {
        sqlite3_free(out);
        return sqlite3_result_error_toobig(context);
      }
      ++grown;
      if ((grown & (grown - 1)) == 0) {
        // Grows on the 1st, 2nd, 4th, 8th... replacement, to room for as many again.
        const auto room = out_size + (out_size - static_cast<std::int64_t>(source_size) - 1);
        auto* larger = static_cast<unsigned char*>(sqlite3_realloc64(out, static_cast<sqlite3_uint64>(room)));
        if (larger == nullptr) {
          sqlite3_free(out);
          return sqlite3_result_error_nomem(context);
        }
        out = larger;
      }
    }
    std::memcpy(out + j, replacement, replacement_size);
    j += replacement_size;
    i += pattern_size;
  }
  std::memcpy(out + j, source + i, source_size - i);
  j += source_size - i;
  out[j] = 0;
  // Told to find its own length, the engine knows the answer ends in a zero byte; told the
  // length, it would copy the answer whole to add one for the next function that reads it (as
  // length() does), a third value of up to 64 MiB held at once. Only an answer with a zero byte
  // inside must be told its length.
  const bool zero_inside = std::memchr(out, 0, j) != nullptr;
  sqlite3_result_text(context, reinterpret_cast<const char*>(out), zero_inside ? static_cast<int>(j) : -1,
                      sqlite3_free);
}

void guarded_soundex(sqlite3_context* context, int argc, sqlite3_value** argv) {
  if (stopped_before(context, argc, argv)) return;
  static constexpr unsigned char kCode[128] = {
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      0, 0, 1, 2, 3, 0, 1, 2, 0, 0, 2, 2, 4, 5, 5, 0, 1, 2, 6, 2, 3, 0, 1, 0, 2, 0, 2, 0, 0, 0, 0, 0,
      0, 0, 1, 2, 3, 0, 1, 2, 0, 0, 2, 2, 4, 5, 5, 0, 1, 2, 6, 2, 3, 0, 1, 0, 2, 0, 2, 0, 0, 0, 0, 0,
  };
  auto letter = [](unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  const unsigned char* in = sqlite3_value_text(argv[0]);
  if (in == nullptr) in = reinterpret_cast<const unsigned char*>("");
  std::size_t i = 0;
  while (in[i] != 0 && !letter(in[i])) ++i;
  if (in[i] == 0) return sqlite3_result_text(context, "?000", 4, SQLITE_STATIC);
  char result[4];
  unsigned char previous = kCode[in[i] & 0x7f];
  result[0] = static_cast<char>(engine_text::ascii_upper(in[i]));
  int j = 1;
  for (; j < 4 && in[i] != 0; ++i) {
    const unsigned char code = kCode[in[i] & 0x7f];
    if (code == 0) {
      previous = 0;
    } else if (code != previous) {
      previous = code;
      result[j++] = static_cast<char>(code + '0');
    }
  }
  while (j < 4) result[j++] = '0';
  sqlite3_result_text(context, result, 4, SQLITE_TRANSIENT);
}

void* sides(std::intptr_t which) { return reinterpret_cast<void*>(which); }

void forget(void* functions) { delete static_cast<PageFunctions*>(functions); }

void register_like(PageFunctions& functions, bool deterministic) {
  const int flags = SQLITE_UTF8 | SQLITE_INNOCUOUS | (deterministic ? SQLITE_DETERMINISTIC : 0);
  for (int arguments : {2, 3}) {
    sqlite3_create_function_v2(functions.db, "like", arguments, flags, &functions, guarded_like, nullptr, nullptr,
                               nullptr);
  }
}

}  // namespace

void set_case_sensitive_like(PageFunctions& functions, bool sensitive) {
  functions.case_sensitive_like = sensitive;
  register_like(functions, false);
}

PageFunctions& guard_functions(sqlite3* db) {
  auto* functions = new PageFunctions{db, {}};
  using Body = void (*)(sqlite3_context*, int, sqlite3_value**);
  struct Function {
    const char* name;
    int arguments;
    Body body;
    void* data;
  };
  const Function replaced[] = {
      {"length", 1, guarded_length, nullptr},    {"substr", 2, guarded_substr, nullptr},
      {"substr", 3, guarded_substr, nullptr},    {"substring", 2, guarded_substr, nullptr},
      {"substring", 3, guarded_substr, nullptr}, {"instr", 2, guarded_instr, nullptr},
      {"replace", 3, guarded_replace, nullptr},  {"ltrim", 1, guarded_trim, sides(1)},
      {"ltrim", 2, guarded_trim, sides(1)},      {"rtrim", 1, guarded_trim, sides(2)},
      {"rtrim", 2, guarded_trim, sides(2)},      {"trim", 1, guarded_trim, sides(3)},
      {"trim", 2, guarded_trim, sides(3)},       {"glob", 2, guarded_like, nullptr},
  };
  constexpr int kFlags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
  for (const auto& f : replaced) sqlite3_create_function_v2(db, f.name, f.arguments, kFlags, f.data, f.body, nullptr, nullptr, nullptr);
  register_like(*functions, true);
  // soundex frees the functions' state with the connection: it is never registered again, where
  // like is.
  sqlite3_create_function_v2(db, "soundex", 1, kFlags, functions, guarded_soundex, nullptr, nullptr, forget);
  return *functions;
}

}  // namespace db
