#include "core/args.hpp"

#include <gtest/gtest.h>

namespace core {
namespace {

struct Case {
  const char* json;  // the arguments object
  Arg arg;
  bool accepted;
  const char* reason;  // part of the rejection, when refused
};

TEST(ArgumentKinds, AcceptAndRefuseByKind) {
  const Case cases[] = {
      {R"({"port": 80})", {"port", Kind::U16}, true, ""},
      {R"({"port": 65535})", {"port", Kind::U16}, true, ""},
      {R"({"port": 70000})", {"port", Kind::U16}, false, "invalid value: integer `70000`, expected u16"},
      {R"({"port": -1})", {"port", Kind::U16}, false, "invalid value: integer `-1`, expected u16"},
      {R"({"port": 80.5})", {"port", Kind::U16}, false, "invalid type: floating point `80.5`, expected u16"},
      {R"({"port": 80.0})", {"port", Kind::U16}, false, "floating point"},
      {R"({"port": 8e1})", {"port", Kind::U16}, false, "floating point"},
      {R"({"port": "80"})", {"port", Kind::U16}, false, "invalid type: string \"80\", expected u16"},
      {R"({"port": null})", {"port", Kind::U16}, false, "invalid type: null, expected u16"},
      {R"({})", {"port", Kind::U16}, false, "missing required key port"},
      {R"({"id": 4294967295})", {"id", Kind::U32}, true, ""},
      {R"({"id": 4294967296})", {"id", Kind::U32}, false, "expected u32"},
      {R"({"n": 18446744073709551615})", {"n", Kind::U64}, true, ""},
      {R"({"now": 1700000000000})", {"now", Kind::Number}, true, ""},
      {R"({"now": 1.5})", {"now", Kind::Number}, true, ""},
      {R"({"now": "1700000000000"})", {"now", Kind::Number}, false, "expected f64"},
      {R"({"on": true})", {"on", Kind::Bool}, true, ""},
      {R"({"on": 1})", {"on", Kind::Bool}, false, "invalid type: integer `1`, expected a boolean"},
      {R"({"on": "true"})", {"on", Kind::Bool}, false, "expected a boolean"},
      {R"({"key": ""})", {"key", Kind::Text}, true, ""},
      {R"({"key": null})", {"key", Kind::Text}, false, "invalid type: null, expected a string"},
      {R"({"key": 5})", {"key", Kind::Text}, false, "expected a string"},
      {R"({})", {"data", Kind::OptionalText}, true, ""},
      {R"({"data": null})", {"data", Kind::OptionalText}, true, ""},
      {R"({"data": 3})", {"data", Kind::OptionalText}, false, "expected a string or null"},
      {R"({"dtr": null})", {"dtr", Kind::OptionalBool}, true, ""},
      {R"({"dtr": "yes"})", {"dtr", Kind::OptionalBool}, false, "expected a boolean or null"},
      {R"({"keep": ["a", "b"]})", {"keep", Kind::TextList}, true, ""},
      {R"({"keep": ["a", 1]})", {"keep", Kind::TextList}, false, "expected a string"},
      {R"({"params": []})", {"params", Kind::JsonList}, true, ""},
      {R"({"params": [1, "x", null, {"a": 1}]})", {"params", Kind::JsonList}, true, ""},
      {R"({"params": {"a": 1}})", {"params", Kind::JsonList}, false, "invalid type: map, expected a sequence"},
      {R"({"args": null})", {"args", Kind::AnyJson}, true, ""},
      {R"({})", {"args", Kind::AnyJson}, false, "missing required key args"},
      {R"({"options": {"inputId": ""}})", {"options", Kind::Record, "StartOptions"}, true, ""},
      {R"({"options": []})", {"options", Kind::Record, "StartOptions"}, false, "expected struct StartOptions"},
      {R"({"options": {"a": 1, "b": 2, "a": 3}})", {"options", Kind::Record, "StartOptions"}, false, "duplicate field `a`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto result = decode_arg(ArgsSource::parse(c.json, false), c.arg, "some_command");
    EXPECT_EQ(result.has_value(), c.accepted) << (result ? "" : result.error());
    if (!c.accepted && result.error().find(c.reason) == std::string::npos) {
      ADD_FAILURE() << "rejection \"" << result.error() << "\" lacks \"" << c.reason << "\"";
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
  EXPECT_EQ(std::get<std::uint64_t>(*decode_arg(source, {"port", Kind::U16}, "c")), 80u);
  EXPECT_EQ(std::get<double>(*decode_arg(source, {"now", Kind::Number}, "c")), 5.0);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(*decode_arg(source, {"dtr", Kind::OptionalBool}, "c")));
  EXPECT_EQ(std::get<std::vector<std::string>>(*decode_arg(source, {"keep", Kind::TextList}, "c")).at(0), "x");
}

TEST(ArgumentKinds, BytesOrNonObjectsFailEveryArgument) {
  for (auto source : {ArgsSource::parse("\x01\x02", true), ArgsSource::parse("[1,2]", false), ArgsSource::parse("not json", false)}) {
    auto result = decode_arg(source, {"id", Kind::U32}, "modem_stop");
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("invalid args `id` for command `modem_stop`")) << result.error();
  }
}

TEST(ArgumentKinds, DuplicateKeysOnlyCountInsideTheRecord) {
  EXPECT_EQ(duplicate_key_in(R"({"options": {"x": 1, "y": {"x": 2}}, "x": 1})", "options"), std::nullopt);
  EXPECT_EQ(duplicate_key_in(R"({"options": {"x": 1, "y": 2, "y": 3}})", "options"), "y");
  EXPECT_EQ(duplicate_key_in(R"({"other": {"y": 2, "y": 3}, "options": {}})", "options"), std::nullopt);
}

}  // namespace
}  // namespace core
