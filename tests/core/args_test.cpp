/*
 * Decodes command arguments from JSON text and checks which values each kind accepts and how a
 * refusal reads. ArgsSource::parse reads the whole text once, then decode_arg takes one argument
 * by key and kind from the result. A text that cannot be read is not reported by parse but kept in
 * the source, so it comes back as the error of whichever argument is asked for. Lack of room is
 * different: parse marks it on the source itself. The search for repeated keys is also tested
 * directly on the text.
 */
#include "core/args.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace core {
namespace {

// The values one argument is given, each accepted (no reason) or refused with a text that holds
// the reason.
struct Case {
  Arg arg;
  struct Given {
    const char* value;   // its JSON text; nullptr: the key is left out
    const char* reason;  // nullptr: accepted
  };
  std::vector<Given> given;
};

// Both are null but belong to different fields: kAccepted as a reason means the value must pass,
// kLeftOut as a value means the key is not written at all. The JSON text null is a third thing, a
// key that is present.
constexpr const char* kAccepted = nullptr;
constexpr const char* kLeftOut = nullptr;

TEST(ArgumentKinds, AcceptAndRefuseByKind) {
  // Reasons are matched as parts of the error text, so some rows give the full cause and others a
  // few words. 80.0 and 8e1 are whole numbers but are written as floating point and refused for
  // it; Number takes whole and fractional alike.
  const Case cases[] = {
      {{"port", Kind::U16},
       {{"80", kAccepted},
        {"65535", kAccepted},
        {"70000", "invalid value: integer `70000`, expected u16"},
        {"-1", "invalid value: integer `-1`, expected u16"},
        {"80.5", "invalid type: floating point `80.5`, expected u16"},
        {"80.0", "floating point"},
        {"8e1", "floating point"},
        {R"("80")", "invalid type: string \"80\", expected u16"},
        {"null", "invalid type: null, expected u16"},
        {kLeftOut, "missing required key port"}}},
      {{"id", Kind::U32}, {{"4294967295", kAccepted}, {"4294967296", "expected u32"}}},
      {{"n", Kind::U64}, {{"18446744073709551615", kAccepted}}},
      {{"now", Kind::Number},
       {{"1700000000000", kAccepted}, {"1.5", kAccepted}, {R"("1700000000000")", "expected f64"}}},
      {{"on", Kind::Bool},
       {{"true", kAccepted},
        {"1", "invalid type: integer `1`, expected a boolean"},
        {R"("true")", "expected a boolean"}}},
      {{"key", Kind::Text},
       {{R"("")", kAccepted}, {"null", "invalid type: null, expected a string"}, {"5", "expected a string"}}},
      {{"data", Kind::OptionalText}, {{kLeftOut, kAccepted}, {"null", kAccepted}, {"3", "expected a string or null"}}},
      {{"dtr", Kind::OptionalBool}, {{"null", kAccepted}, {R"("yes")", "expected a boolean or null"}}},
      {{"keep", Kind::TextList}, {{R"(["a", "b"])", kAccepted}, {R"(["a", 1])", "expected a string"}}},
      {{"params", Kind::JsonList},
       {{"[]", kAccepted},
        {R"([1, "x", null, {"a": 1}])", kAccepted},
        {R"({"a": 1})", "invalid type: map, expected a sequence"}}},
      {{"args", Kind::AnyJson}, {{"null", kAccepted}, {kLeftOut, "missing required key args"}}},
      {{"options", Kind::Record, "StartOptions"},
       {{R"({"inputId": ""})", kAccepted},
        {"[]", "expected struct StartOptions"},
        {R"({"a": 1, "b": 2, "a": 3})", "duplicate field `a`"}}},
  };
  for (const auto& c : cases) {
    for (const auto& g : c.given) {
      // For port and 80 this builds {"port": 80}; a null value gives {} and so tests the missing
      // key.
      const std::string json = g.value ? "{\"" + std::string(c.arg.key) + "\": " + g.value + "}" : "{}";
      SCOPED_TRACE(json);
      auto result = decode_arg(ArgsSource::parse(json, false), c.arg, "some_command");
      EXPECT_EQ(result.has_value(), g.reason == kAccepted) << (result ? "" : result.error());
      // A value that was wrongly accepted has already failed the check above and has no error text
      // to search, so result is tested first.
      if (g.reason && !result && result.error().find(g.reason) == std::string::npos) {
        ADD_FAILURE() << "rejection \"" << result.error() << "\" lacks \"" << g.reason << "\"";
      }
    }
  }
}

TEST(ArgumentKinds, RejectionNamesKeyAndCommand) {
  auto result = decode_arg(ArgsSource::parse(R"({"host": "a", "port": 1})", false), {"timeoutMs", Kind::U64}, "tcp_connect");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "invalid args `timeoutMs` for command `tcp_connect`: missing required key timeoutMs");
}

TEST(ArgumentKinds, DecodedValuesKeepTheirType) {
  auto source = ArgsSource::parse(R"({"port": 80, "now": 5, "dtr": null, "keep": ["x"]})", false);
  // A U16 is held as a 64-bit integer: the kind limits the range, not the stored type. The whole
  // number 5 becomes a double under Number, and null for an optional kind becomes monostate.
  EXPECT_EQ(std::get<std::uint64_t>(*decode_arg(source, {"port", Kind::U16}, "c")), 80u);
  EXPECT_EQ(std::get<double>(*decode_arg(source, {"now", Kind::Number}, "c")), 5.0);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(*decode_arg(source, {"dtr", Kind::OptionalBool}, "c")));
  EXPECT_EQ(std::get<std::vector<std::string>>(*decode_arg(source, {"keep", Kind::TextList}, "c")).at(0), "x");
}

TEST(ArgumentKinds, BytesOrNonObjectsFailEveryArgument) {
  // Bytes, an array and text that is no JSON: none gives an object to look the key up in.
  for (auto source : {ArgsSource::parse("\x01\x02", true), ArgsSource::parse("[1,2]", false), ArgsSource::parse("not json", false)}) {
    auto result = decode_arg(source, {"id", Kind::U32}, "modem_stop");
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("invalid args `id` for command `modem_stop`")) << result.error();
  }
}

// Text that does not read as JSON fails every argument with the reader's own cause; read with no
// room for what it builds, it refuses the call itself.
TEST(ArgumentKinds, TextThatDoesNotReadGivesTheReadersCause) {
  struct Case {
    std::string text;
    std::string why;
  };
  const Case cases[] = {
      {R"({"id": 1e99999999999999999999})", "number overflow parsing '1e99999999999999999999'"},
      {R"({"id": 1,})",
       "parse error at line 1, column 10: syntax error while parsing object key - unexpected '}'; "
       "expected string literal"},
      {"[1, 2]", "the arguments are not a JSON object"},
  };
  for (const auto& c : cases) {
    auto result = decode_arg(ArgsSource::parse(c.text, false), {"id", Kind::U32}, "modem_stop");
    ASSERT_FALSE(result) << c.why;
    EXPECT_EQ(result.error(), "invalid args `id` for command `modem_stop`: " + c.why);
  }
  // The callback is asked for room and refuses, so no object is built although the text is well
  // formed; with one that agrees the same text gives an object.
  auto no_room = ArgsSource::parse(R"({"id": 1})", false, [](std::size_t) { return false; });
  EXPECT_TRUE(no_room.no_room);
  EXPECT_FALSE(no_room.object);
  EXPECT_TRUE(ArgsSource::parse(R"({"id": 1})", false, [](std::size_t) { return true; }).object);
}

// Arguments nested past the bound fail every argument, whichever holds the depth; up to it every
// kind that takes a nested value gets it whole.
TEST(ArgumentKinds, NestingPastTheBoundFailsEveryArgument) {
  auto nest = [](std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  struct Case {
    Arg arg;
    std::size_t outside;  // the levels around the nested value: the arguments object, a record
    std::string (*wrap)(const std::string&);
  };
  const Case cases[] = {
      {{"params", Kind::JsonList}, 1, [](const std::string& v) { return R"({"name":"m","params":)" + v + "}"; }},
      {{"args", Kind::AnyJson}, 1, [](const std::string& v) { return R"({"args":)" + v + "}"; }},
      {{"options", Kind::Record, "StartOptions"}, 2, [](const std::string& v) { return R"({"options":{"x":)" + v + "}}"; }},
  };
  for (const auto& c : cases) {
    // The levels outside count too: params sits in one object, so 511 arrays reach 512; options
    // adds the record, which leaves 510.
    auto at = decode_arg(ArgsSource::parse(c.wrap(nest(512 - c.outside)), false), c.arg, "c");
    ASSERT_TRUE(at) << c.arg.key << ": " << at.error();
    // 513 less the outer levels is one level too many. A million must be refused in the same way,
    // without exhausting the stack.
    for (std::size_t levels : {513 - c.outside, std::size_t{1'000'000}}) {
      auto source = ArgsSource::parse(c.wrap(nest(levels)), false);
      // name is shallow or not there at all, yet it fails with the depth error and not as a
      // missing key.
      for (const Arg& arg : {Arg{"name", Kind::Text}, c.arg}) {
        auto past = decode_arg(source, arg, "c");
        ASSERT_FALSE(past) << c.arg.key;
        EXPECT_EQ(past.error(), "invalid args `" + std::string(arg.key) + "` for command `c`: the arguments are nested deeper than 512 levels");
      }
    }
  }
}

TEST(ArgumentKinds, DuplicateKeysOnlyCountInsideTheRecord) {
  // x stands in three different objects here, so it is repeated in none.
  EXPECT_EQ(duplicate_key_in(R"({"options": {"x": 1, "y": {"x": 2}}, "x": 1})", "options"), std::nullopt);
  EXPECT_EQ(duplicate_key_in(R"({"options": {"x": 1, "y": 2, "y": 3}})", "options"), "y");
  // The repeated y belongs to another argument, so it is not held against options.
  EXPECT_EQ(duplicate_key_in(R"({"other": {"y": 2, "y": 3}, "options": {}})", "options"), std::nullopt);
}

}  // namespace
}  // namespace core
