#include "bounded_json/bounded_json.hpp"

#include <gtest/gtest.h>
#include <malloc.h>

#include <string>
#include <thread>

#include <fmt/format.h>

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

std::size_t allocated() {
  const auto info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// A text of tiny containers builds a value many times its size: what each piece takes is counted
// before it is built, and with the text's own bytes (which stand for the characters of strings
// and keys) never less than the allocations it makes, so a bound on the count bounds the memory.
TEST(BoundedJson, WhatAValueTakesIsCountedBeforeItIsBuilt) {
  auto many = [](std::string_view item) {
    std::string text = "[";
    for (int i = 0; i < 200'000; ++i) text.append(i ? "," : "").append(item);
    return text + "]";
  };
  auto members = [](std::string_view key) {
    std::string text = "{";
    for (int i = 0; i < 200'000; ++i) text += fmt::format(R"({}"{}{}":{{}})", i ? "," : "", i, key);
    return text + "}";
  };
  const std::string cases[] = {
      many("{}"),
      many("[[]]"),
      many("1.5"),
      many(R"("abc")"),
      many(R"("a string of forty characters, just so..")"),
      members(""),
      members("-a-key-past-fifteen-bytes"),
  };
  for (const auto& text : cases) {
    std::size_t taken = 0;
    const std::size_t before = allocated();
    auto value = bounded_json::parse(text, {.take = [&](std::size_t piece) {
                                       taken += piece;
                                       return true;
                                     }});
    ASSERT_TRUE(value) << text.substr(0, 40);
    EXPECT_GE(taken + text.size(), allocated() - before) << text.substr(0, 40);
  }
}

TEST(BoundedJson, AValuePastItsRoomIsRefusedWhileItIsRead) {
  std::string objects = "[";
  for (int i = 0; i < 1'000'000; ++i) objects += i ? ",{}" : "{}";
  objects += "]";
  // The most a value may take unless a caller counts it.
  auto past = bounded_json::parse(objects, {.max_built = 1'000'000});
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().kind, Fault::Kind::TooLarge);
  EXPECT_EQ(past.error().text, "larger than 1000000 bytes once read");
  EXPECT_FALSE(bounded_json::parse(objects));  // some 112 MB: past kMaxBuilt
  // One long string takes little beyond its characters.
  EXPECT_TRUE(bounded_json::parse('"' + std::string(10'000'000, 'x') + '"', {.max_built = 1000}));

  // A caller's own room: refused at the first piece past it, in pieces, not a call a value.
  std::size_t taken = 0, asked = 0;
  auto no_room = bounded_json::parse(objects, {.take = [&](std::size_t piece) {
                                       ++asked;
                                       if (taken + piece > 1'000'000) return false;
                                       taken += piece;
                                       return true;
                                     }});
  ASSERT_FALSE(no_room);
  EXPECT_EQ(no_room.error().kind, Fault::Kind::NoRoom);
  EXPECT_GT(taken, 900'000u);
  EXPECT_LT(asked, 20u);
}

// The reader quotes the whole token it stopped at: a number of a million digits, a string of
// megabytes. The fault shows its start.
TEST(BoundedJson, AFaultShowsTheStartOfALongToken) {
  struct Case {
    std::string text;
    std::string cause;
  };
  const Case cases[] = {
      {R"({"a":1e99999999999999999999})", "number overflow parsing '1e99999999999999999999'"},
      {R"({"a":)" + std::string(1'000'000, '7') + "}", "number overflow parsing '" + std::string(64, '7') + "…'"},
      {R"({"a":-)" + std::string(1'000'000, '7') + "}", "number overflow parsing '-" + std::string(63, '7') + "…'"},
  };
  for (const auto& c : cases) {
    auto value = bounded_json::parse(c.text);
    ASSERT_FALSE(value) << c.cause;
    EXPECT_EQ(value.error().kind, Fault::Kind::NotJson);
    EXPECT_TRUE(value.error().text.starts_with("[json.exception.")) << value.error().text;
    EXPECT_EQ(bounded_json::cause(value.error()), c.cause);
  }
  // Cut on a character's boundary: the token's 64th byte is within "é".
  auto cut = bounded_json::parse(R"({"a":")" + std::string(62, 'x') + "\u00e9" + std::string(1000, 'x') + "\x01\"}");
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().text.ends_with("last read: '\"" + std::string(62, 'x') + "…'")) << cut.error().text;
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
