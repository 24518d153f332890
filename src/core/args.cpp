/*
 * Turns the JSON text of a call into typed values, one declared argument at a time. The text is
 * parsed once into an object kept beside the original text, or, when that fails, the reason is
 * kept instead. Decoding then finds a key in that object, checks the value against the argument's
 * kind and moves it out. A failure becomes a rejection text that names the key and the command.
 * Option records get one more pass over the kept text, since the parsed object can no longer show
 * a repeated key.
 */
#include "core/args.hpp"

#include <limits>
#include <set>

#include <fmt/format.h>

#include "bounded_json/bounded_json.hpp"
#include "common/invalid_arg.hpp"
#include "common/record_json.hpp"

namespace core {

namespace {

using common::record_json::describe;

// There is no default case, so a compiler that checks switches can point at a newly added Kind.
// The return after the switch covers a value outside the enumeration.
std::string expected_text(const Arg& arg) {
  switch (arg.kind) {
    case Kind::Text: return "a string";
    case Kind::U16: return "u16";
    case Kind::U32: return "u32";
    case Kind::U64: return "u64";
    case Kind::Number: return "f64";
    case Kind::Bool: return "a boolean";
    case Kind::OptionalText: return "a string or null";
    case Kind::OptionalBool: return "a boolean or null";
    case Kind::TextList: return "a sequence of strings";
    case Kind::JsonList: return "a sequence";
    case Kind::AnyJson: return "any valid JSON value";
    case Kind::Record: return fmt::format("struct {}", arg.record);
  }
  return "a value";
}

std::unexpected<std::string> wrong_type(const nlohmann::json& value, const Arg& arg) {
  return std::unexpected(fmt::format("invalid type: {}, expected {}", describe(value), expected_text(arg)));
}

// The unsigned test must come first, because nlohmann's is_number_integer is true for unsigned
// numbers too. For U16, 80 passes and is held as u64, 70000 is over the maximum of 65535 and is an
// invalid value, and -1 falls to the signed branch with the same wording. A fraction or the string
// "80" is a wrong type: nothing is rounded or converted.
std::expected<Value, std::string> unsigned_in_range(const nlohmann::json& value, const Arg& arg, std::uint64_t max) {
  if (value.is_number_unsigned()) {
    auto n = value.get<std::uint64_t>();
    if (n > max) return std::unexpected(fmt::format("invalid value: integer `{}`, expected {}", n, expected_text(arg)));
    return Value(n);
  }
  if (value.is_number_integer()) {
    return std::unexpected(fmt::format("invalid value: integer `{}`, expected {}", value.get<std::int64_t>(), expected_text(arg)));
  }
  return wrong_type(value, arg);
}

// Finds a repeated key in the object at the top-level key `key` while the text is parsed.
class DuplicateFinder : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit DuplicateFinder(std::string_view key) : key_(key) {}
  // The first repeat wins: once this is set no further key is compared, though the parse runs on.
  std::optional<std::string> found;

  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool string(string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }
  bool start_object(std::size_t) override {
    value();
    ++depth_;
    // The top-level object is depth 1, so the target object opens at depth 2. The set is emptied
    // because the same top-level key may occur twice, and its two objects are checked apart.
    if (depth_ == 2 && in_target_) keys_.clear();
    return true;
  }
  bool key(string_t& name) override {
    // With key "options" and the text {"options":{"a":1,"b":{"a":2},"a":3}}, the name at depth 1
    // turns the check on, the inner "a" at depth 3 is passed over, and the second "a" at depth 2
    // fails to insert and is found.
    if (depth_ == 1) in_target_ = name == key_;
    if (depth_ == 2 && in_target_ && !found && !keys_.insert(name).second) found = name;
    return true;
  }
  bool end_object() override {
    if (depth_ == 2) in_target_ = false;
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    value();
    // Arrays count as depth too, so objects in an array under the target key sit at depth 3 and
    // their keys are not compared.
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  bool value() { return true; }
  std::string key_;
  int depth_ = 0;
  bool in_target_ = false;
  std::set<std::string> keys_;
};

}  // namespace

ArgsSource ArgsSource::parse(std::string text, bool raw_bytes, std::function<bool(std::size_t)> take) {
  ArgsSource source;
  source.bytes = raw_bytes;
  if (!raw_bytes) {
    auto parsed = bounded_json::parse(text, {.take = std::move(take)});
    // Valid JSON that is no object, such as [1], leaves both object and unread empty; decode_arg
    // then says that the arguments are not a JSON object.
    if (parsed && parsed->is_object()) source.object = std::move(*parsed);
    if (!parsed) {
      using Kind = bounded_json::Fault::Kind;
      switch (parsed.error().kind) {
        case Kind::TooDeep:
        case Kind::TooLarge: source.unread = common::arguments_past_bound(parsed.error()); break;
        case Kind::NoRoom: source.no_room = true; break;
        // The reader's own cause: a number past the range of a double, a syntax error.
        default: source.unread = bounded_json::cause(parsed.error()); break;
      }
    }
  }
  source.text = std::move(text);
  return source;
}

std::string_view kind_name(Kind kind) {
  switch (kind) {
    case Kind::Text: return "text";
    case Kind::U16: return "u16";
    case Kind::U32: return "u32";
    case Kind::U64: return "u64";
    case Kind::Number: return "number";
    case Kind::Bool: return "bool";
    case Kind::OptionalText: return "optional text";
    case Kind::OptionalBool: return "optional bool";
    case Kind::TextList: return "list of texts";
    case Kind::JsonList: return "list of JSON values";
    case Kind::AnyJson: return "any JSON value";
    case Kind::Record: return "option record";
  }
  return "?";
}

std::expected<Value, std::string> decode_value(nlohmann::json* value, const Arg& arg) {
  const bool optional = arg.kind == Kind::OptionalText || arg.kind == Kind::OptionalBool;
  // A null pointer means that the key is absent, which the optional kinds alone accept. A JSON
  // null is a value: AnyJson takes it, while Text rejects it as a wrong type.
  if (!value) {
    if (optional) return Value();
    return std::unexpected(fmt::format("missing required key {}", arg.key));
  }
  nlohmann::json& v = *value;
  switch (arg.kind) {
    case Kind::Text:
      if (v.is_string()) return Value(std::move(v.get_ref<std::string&>()));
      return wrong_type(v, arg);
    case Kind::U16: return unsigned_in_range(v, arg, std::numeric_limits<std::uint16_t>::max());
    case Kind::U32: return unsigned_in_range(v, arg, std::numeric_limits<std::uint32_t>::max());
    case Kind::U64: return unsigned_in_range(v, arg, std::numeric_limits<std::uint64_t>::max());
    case Kind::Number:
      if (v.is_number()) return Value(v.get<double>());
      return wrong_type(v, arg);
    case Kind::Bool:
      if (v.is_boolean()) return Value(v.get<bool>());
      return wrong_type(v, arg);
    case Kind::OptionalText:
      if (v.is_null()) return Value();
      if (v.is_string()) return Value(std::move(v.get_ref<std::string&>()));
      return wrong_type(v, arg);
    case Kind::OptionalBool:
      if (v.is_null()) return Value();
      if (v.is_boolean()) return Value(v.get<bool>());
      return wrong_type(v, arg);
    case Kind::TextList: {
      if (!v.is_array()) return wrong_type(v, arg);
      std::vector<std::string> texts;
      texts.reserve(v.size());
      for (auto& item : v) {
        // One item of another type fails the whole list. Earlier texts have been moved out by
        // then, so the array is not to be used again after a failure.
        if (!item.is_string()) return std::unexpected(fmt::format("invalid type: {}, expected a string", describe(item)));
        texts.push_back(std::move(item.get_ref<std::string&>()));
      }
      return Value(std::move(texts));
    }
    case Kind::JsonList:
      if (v.is_array()) return Value(std::move(v));
      return wrong_type(v, arg);
    case Kind::AnyJson: return Value(std::move(v));
    case Kind::Record:
      if (v.is_object()) return Value(std::move(v));
      return wrong_type(v, arg);
  }
  return wrong_type(v, arg);
}

std::expected<Value, std::string> decode_arg(ArgsSource&& source, const Arg& arg, std::string_view command) {
  // The named parameter is an lvalue, so this calls the other overload and not itself. The result
  // owns its data and may outlive a temporary source.
  return decode_arg(source, arg, command);
}

std::expected<Value, std::string> decode_arg(ArgsSource& source, const Arg& arg, std::string_view command) {
  auto reject = [&](std::string_view reason) {
    return std::unexpected(common::invalid_arg(arg.key, command, reason));
  };
  if (!source.object) {
    if (source.bytes) return reject("the arguments came as raw bytes, not as a JSON object");
    if (!source.unread.empty()) return reject(source.unread);
    return reject("the arguments are not a JSON object");
  }
  auto it = source.object->find(std::string(arg.key));
  auto decoded = decode_value(it == source.object->end() ? nullptr : &*it, arg);
  if (!decoded) return reject(decoded.error());
  if (arg.kind == Kind::Record) {
    if (auto twice = duplicate_key_in(source.text, arg.key)) return reject(fmt::format("duplicate field `{}`", *twice));
  }
  return decoded;
}

std::optional<std::string> duplicate_key_in(std::string_view json_text, std::string_view key) {
  DuplicateFinder finder(key);
  // The last argument turns strict off, so text after the first JSON value is no error here. The
  // parse result is not looked at, as a repeat found before a syntax error still counts.
  nlohmann::json::sax_parse(json_text.begin(), json_text.end(), &finder, nlohmann::json::input_format_t::json, false);
  return finder.found;
}

}  // namespace core
