#include "bounded_json/bounded_json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

using bounded_json::Fault;
using bounded_json::kMaxDepth;
using nlohmann::json;

std::string arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

std::string objects(std::size_t depth) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += R"({"k":)";
  text += "1";
  return text + std::string(depth, '}');
}

// `levels` arrays and objects in turn, inside the object of a command's arguments.
std::string mixed(std::size_t levels) {
  std::string open = R"({"a":)", close = "}";
  for (std::size_t i = 1; i < levels; ++i) {
    open += i % 2 ? "[" : R"({"b":)";
    close = (i % 2 ? "]" : "}") + close;
  }
  return open + "null" + close;
}

TEST(BoundedJson, NestingIsReadUpToTheBoundAndRefusedPastIt) {
  struct Case {
    std::string name;
    std::string text;
    bool read;
  };
  const Case cases[] = {
      {"arrays at the bound", arrays(kMaxDepth), true},
      {"arrays past the bound", arrays(kMaxDepth + 1), false},
      {"objects at the bound", objects(kMaxDepth), true},
      {"objects past the bound", objects(kMaxDepth + 1), false},
      {"both at the bound", mixed(kMaxDepth), true},
      {"both past the bound", mixed(kMaxDepth + 1), false},
      // Never closed: refused as soon as the bound is passed, not at the end of the text.
      {"three million open arrays", std::string(3'000'000, '['), false},
      {"three million arrays", arrays(3'000'000), false},
  };
  for (const auto& c : cases) {
    auto value = bounded_json::parse(c.text);
    if (c.read) {
      ASSERT_TRUE(value) << c.name << ": " << value.error().text;
      EXPECT_EQ(value->dump(), json::parse(c.text).dump()) << c.name;
    } else {
      ASSERT_FALSE(value) << c.name;
      EXPECT_EQ(value.error().kind, Fault::Kind::TooDeep) << c.name;
      EXPECT_EQ(value.error().text, "nested deeper than 512 levels") << c.name;
    }
  }
  auto narrow = bounded_json::parse(arrays(3), {.max_depth = 2});
  ASSERT_FALSE(narrow);
  EXPECT_EQ(narrow.error().text, "nested deeper than 2 levels");
  EXPECT_TRUE(bounded_json::parse(arrays(2), {.max_depth = 2}));
}

TEST(BoundedJson, ReadsWhatTheLibraryReads) {
  const std::string text = R"({"b":[1,-2,3.5,18446744073709551615,"x\u00e9",true,null,{}],"a":{"c":[[]],"d":"e"},"b2":[]})";
  auto value = bounded_json::parse(text);
  ASSERT_TRUE(value) << value.error().text;
  EXPECT_EQ(*value, json::parse(text));
  EXPECT_TRUE((*value)["b"][3].is_number_unsigned());
  EXPECT_TRUE((*value)["b"][1].is_number_integer());
  auto scalar = bounded_json::parse(" 5 ");
  ASSERT_TRUE(scalar);
  EXPECT_EQ(*scalar, json(5));
}

TEST(BoundedJson, FaultsSayWhatIsWrong) {
  struct Case {
    std::string text;
    bounded_json::Options options;
    Fault::Kind kind;
    std::string text_starts;
  };
  const Case cases[] = {
      {R"({"a":)", {}, Fault::Kind::NotJson, "[json.exception.parse_error.101] parse error at line 1, column 6"},
      {R"({"a":1} x)", {}, Fault::Kind::NotJson, "[json.exception.parse_error.101]"},
      {"", {}, Fault::Kind::NotJson, "[json.exception.parse_error.101]"},
      {R"({"a":1,"b":{"a":2,"a":3}})", {.unique_keys = true}, Fault::Kind::DuplicateKey, "duplicate field `a`"},
      // Text that is no JSON is told first, whatever came before the fault.
      {R"({"a":1,"a":2,)", {.unique_keys = true}, Fault::Kind::NotJson, "[json.exception.parse_error.101]"},
  };
  for (const auto& c : cases) {
    auto value = bounded_json::parse(c.text, c.options);
    ASSERT_FALSE(value) << c.text;
    EXPECT_EQ(value.error().kind, c.kind) << c.text;
    EXPECT_TRUE(value.error().text.starts_with(c.text_starts)) << c.text << ": " << value.error().text;
  }
  auto last_wins = bounded_json::parse(R"({"a":1,"a":2})");
  ASSERT_TRUE(last_wins);
  EXPECT_EQ(*last_wins, json::parse(R"({"a":2})"));
}

// What the host does with a value read from outside, on a thread started as the host starts its
// own: copied, converted to the ordered kind its answers use, written out and compared.
TEST(BoundedJson, AValueAtTheBoundIsSafeToCopyWriteAndCompare) {
  for (const std::string& text : {arrays(kMaxDepth), objects(kMaxDepth), mixed(kMaxDepth)}) {
    auto value = bounded_json::parse(text);
    ASSERT_TRUE(value);
    std::string written;
    bool same = false;
    std::thread([&] {
      json copy = *value;
      nlohmann::ordered_json ordered = copy;
      written = ordered.dump();
      same = copy == *value;
    }).join();
    EXPECT_EQ(written, text);
    EXPECT_TRUE(same);
  }
}

}  // namespace
