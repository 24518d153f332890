#pragma once
// JSON read with a bound on how deeply arrays and objects nest. Reading keeps a stack of its own,
// but copying a value, writing it out and comparing it recurse once per level: a value from
// outside that nests without bound ends the program on any of them, whichever thread holds it.
// This reader refuses such text while it reads, so a value past the bound is never built, and
// whatever it gives can be copied, written and compared anywhere.

#include <cstddef>
#include <expected>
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

struct Fault {
  enum class Kind {
    NotJson,       // the JSON reader's own message, as it gives it
    TooDeep,       // too_deep(max_depth)
    DuplicateKey,  // "duplicate field `{key}`"; only when keys are to be unique
  };
  Kind kind;
  std::string text;
};

struct Options {
  std::size_t max_depth = kMaxDepth;
  // A key given twice in one object is refused, once the whole text has read as JSON.
  bool unique_keys = false;
};

// "nested deeper than {max_depth} levels"
std::string too_deep(std::size_t max_depth = kMaxDepth);

// One JSON value, the whole of `text`. A key given twice keeps its last value unless keys are
// to be unique.
std::expected<nlohmann::json, Fault> parse(std::string_view text, const Options& options = {});

}  // namespace bounded_json
