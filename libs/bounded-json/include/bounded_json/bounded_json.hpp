#pragma once
// JSON read with a bound on how deeply arrays and objects nest and on what the value takes in
// memory. Reading keeps a stack of its own, but copying a value, writing it out and comparing it
// recurse once per level: a value from outside that nests without bound ends the program on any
// of them, whichever thread holds it. And a text of tiny arrays and objects builds a value some 35
// times its size. This reader refuses such text while it reads, so a value past either bound is
// never built, and whatever it gives can be copied, written and compared anywhere.

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace bounded_json {

// The most arrays and objects one value may hold inside one another, the outermost counted:
// `{"a": [1]}` has two levels. Far more than any record or command's arguments use. Copying or
// writing out a value this deep takes about 100 KiB of stack (some 1.5 MiB in a sanitizer
// build), well within the stack of the main thread and of every thread the host or GLib starts
// (the system's default, 8 MiB; 2 MiB where the stack limit is lifted).
inline constexpr std::size_t kMaxDepth = 512;

// What a value takes in memory is counted as the reader builds it: each array, object, member,
// string and value in an array at what the library's allocations take on x86-64 with glibc and
// libstdc++ (headers, rounding, and the room arrays and strings grew into included), the
// characters of strings and keys left out. Those are never more than the bytes of text they are
// read from, which a caller that holds the text counts already.
//
// The most one value may take so: far more than any record or mode table takes, some 600 000
// arrays, objects or strings.
inline constexpr std::size_t kMaxBuilt = 64u * 1024 * 1024;

struct Fault {
  enum class Kind {
    NotJson,       // the JSON reader's own message, as it gives it, a long token it quotes cut short
    TooDeep,       // too_deep(max_depth)
    TooLarge,      // too_large(max_built)
    NoRoom,        // Options::take refused a piece: the caller tells why in its own words
    DuplicateKey,  // "duplicate field `{key}`"; only when keys are to be unique
  };
  Kind kind;
  std::string text;
};

struct Options {
  std::size_t max_depth = kMaxDepth;
  // A key given twice in one object is refused, once the whole text has read as JSON.
  bool unique_keys = false;
  // The most the value may take beyond its text, unless `take` counts it.
  std::size_t max_built = kMaxBuilt;
  // When given, what the value takes beyond its text is counted here instead, before it is
  // built, in pieces of at least 64 KiB (the last when the reading ends, of what is left): false
  // refuses the text (NoRoom) without building more.
  std::function<bool(std::size_t)> take = {};
};

// "nested deeper than {max_depth} levels"
std::string too_deep(std::size_t max_depth = kMaxDepth);
// "larger than {max_built} bytes once read"
std::string too_large(std::size_t max_built = kMaxBuilt);

// The fault as a refusal tells it: the reader's message without the library's tag
// ("[json.exception.parse_error.101] "), the others' texts as they are.
std::string cause(const Fault& fault);

// One JSON value, the whole of `text`. A key given twice keeps its last value unless keys are
// to be unique.
std::expected<nlohmann::json, Fault> parse(std::string_view text, const Options& options = {});

}  // namespace bounded_json
