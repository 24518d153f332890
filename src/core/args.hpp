#pragma once
// Decoding of command arguments: each argument is looked up by its exact camelCase key in
// the arguments object and checked against its kind before the body runs.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace core {

enum class Kind {
  Text,
  U16,
  U32,
  U64,
  Number,
  Bool,
  OptionalText,
  OptionalBool,
  TextList,
  JsonList,
  AnyJson,
  Record,  // an option record: an object, decoded whole by the module that owns it
};

struct Arg {
  std::string_view key;
  Kind kind;
  std::string_view record = {};  // the record's name, for messages
};

// A decoded argument. Optional kinds give std::monostate for none; integers are held as u64,
// numbers as double; lists of JSON values, any value and records as JSON.
using Value = std::variant<std::monostate, std::string, std::uint64_t, double, bool, std::vector<std::string>, nlohmann::json>;

// The page's arguments: parsed once where the body runs, within the bounds of bounded_json
// (past them the reading stops, so no deeper or larger value is ever built), what the value takes
// beyond its text counted by `take` as it is built (see bounded_json::Options). Raw bytes, text
// past a bound, or text that is not a JSON object leave `object` empty so every argument fails;
// `no_room` when `take` refused, which refuses the call itself.
struct ArgsSource {
  std::optional<nlohmann::json> object;
  std::string text;  // the JSON text as sent, for the duplicate-key check of records
  bool bytes = false;
  std::string unread;  // why the text could not be read, when it could not
  bool no_room = false;

  static ArgsSource parse(std::string text, bool raw_bytes, std::function<bool(std::size_t)> take = {});
};

// Why one value does not fit its kind ("invalid type: string \"80\", expected u16").
// A value that fits is moved out of `value` (large texts and lists are not copied).
std::expected<Value, std::string> decode_value(nlohmann::json* value, const Arg& arg);

// Decodes one argument of command `command`; the failure is the rejection text, naming the
// key and the command.
// Decoding moves the value out of `source`: each argument is decoded once.
std::expected<Value, std::string> decode_arg(ArgsSource& source, const Arg& arg, std::string_view command);
std::expected<Value, std::string> decode_arg(ArgsSource&& source, const Arg& arg, std::string_view command);

// The first key that appears twice in the object found under `key` at the top level of
// `json_text`, if any.
std::optional<std::string> duplicate_key_in(std::string_view json_text, std::string_view key);

std::string_view kind_name(Kind kind);

}  // namespace core
