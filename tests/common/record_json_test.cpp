/*
 * Reads JSON text and takes typed fields out of it, comparing the error texts. Parsing is tried
 * first on its own, with repeated keys, broken text and deep nesting; the field readers then work
 * on one parsed object. They give an expected whose error names the field, and the required,
 * defaulted and optional forms differ in how they treat an absent or null field.
 */
#include "common/record_json.hpp"

#include <gtest/gtest.h>

#include <string>

namespace rj = common::record_json;

namespace {

TEST(RecordJson, ParseRefusesKeysGivenTwiceAtAnyDepth) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: parses
  };
  // A key counts as repeated only within one object: the first text has `a` four times, each in an
  // object of its own.
  const Case cases[] = {
      {R"({"a":1,"b":{"a":2},"c":[{"a":3},{"a":4}]})", nullptr},
      {R"({"a":1,"a":2})", "duplicate field `a`"},
      {R"({"x":{"id":"1","id":"2"}})", "duplicate field `id`"},
      {R"([{"k":1},{"k":2,"k":3}])", "duplicate field `k`"},
  };
  for (const auto& c : cases) {
    auto parsed = rj::parse(c.text);
    if (!c.error) {
      EXPECT_TRUE(parsed) << c.text;
    } else {
      ASSERT_FALSE(parsed) << c.text;
      EXPECT_EQ(parsed.error(), c.error) << c.text;
    }
  }
  auto broken = rj::parse("{\"a\":");
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("parse error")) << broken.error();
}

// A record from a file or the network that nests past the bound is refused as it is read: its
// readers may then copy or write out any field.
TEST(RecordJson, ParseRefusesNestingPastTheBound) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  auto parsed = rj::parse(R"({"version":"1.0.0","notes":)" + deep + "}");
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error(), "nested deeper than 512 levels");
  // The object is one level and the 511 arrays inside it make 512, so this text just reaches the
  // bound and still parses.
  EXPECT_TRUE(rj::parse(R"({"notes":)" + std::string(511, '[') + std::string(511, ']') + "}"));
}

TEST(RecordJson, FieldsAreTypedExactly) {
  // 1.0 is whole but stays a floating point number, and 4294967296 is 2^32, one past the largest
  // u32.
  auto object = *rj::parse(R"({"s":"x","n":5,"neg":-1,"f":1.0,"big":4294967296,"b":true,"nul":null})");
  struct Case {
    std::string name;
    std::expected<void, std::string> result;
    const char* error;
  };
  // The readers return different value types; drop keeps only the error, so that one table can
  // hold them.
  auto drop = [](auto r) -> std::expected<void, std::string> {
    if (!r) return std::unexpected(r.error());
    return {};
  };
  const Case cases[] = {
      {"missing", drop(rj::required<std::string>(object, "size")), "missing field `size`"},
      {"negative u64", drop(rj::required<std::uint64_t>(object, "neg")),
       "invalid type: integer `-1`, expected u64 for field `neg`"},
      {"float u64", drop(rj::required<std::uint64_t>(object, "f")),
       "invalid type: floating point `1`, expected u64 for field `f`"},
      {"u32 overflow", drop(rj::required<std::uint32_t>(object, "big")),
       "invalid value: integer `4294967296`, expected u32 for field `big`"},
      {"number as text", drop(rj::required<std::string>(object, "n")),
       "invalid type: integer `5`, expected a string for field `n`"},
      {"null default", drop(rj::defaulted<std::string>(object, "nul", "")),
       "invalid type: null, expected a string for field `nul`"},
      {"text as bool", drop(rj::required<bool>(object, "s")),
       "invalid type: string \"x\", expected a boolean for field `s`"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.result) << c.name;
    EXPECT_EQ(c.result.error(), c.error) << c.name;
  }
  EXPECT_EQ(*rj::required<std::uint64_t>(object, "n"), 5u);
  // The default stands in for an absent field only; a null one is refused, as the table shows.
  EXPECT_EQ(*rj::defaulted<std::uint32_t>(object, "absent", 7u), 7u);
  EXPECT_EQ(*rj::optional<std::string>(object, "nul"), std::nullopt);
  EXPECT_EQ(*rj::optional<std::string>(object, "absent"), std::nullopt);
  // The outer star opens the expected, the inner one the optional.
  EXPECT_EQ(**rj::optional<std::string>(object, "s"), "x");
  EXPECT_EQ(rj::expect_object(nlohmann::json::array(), "struct X").error(), "invalid type: sequence, expected struct X");
}

}  // namespace
