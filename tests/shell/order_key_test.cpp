#include "shell/order_key.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace shell {
namespace {

// The key is the leading `name` as the arguments' reader will decode it, or none when the start
// of the body does not settle it: such a call then waits for every call of its group.
TEST(OrderKey, TheLeadingTextMemberOrNone) {
  struct Case {
    std::string head;
    std::optional<std::string> key;
  };
  const Case cases[] = {
      {R"({"name":"notes.db","sql":"SELECT 1","params":[]})", "notes.db"},
      {" {\n\t\"name\" : \"a\\u002eb\\\"c\\\\\" , ", "a.b\"c\\"},
      {R"({"name":"")", ""},
      {R"({"sql":"SELECT 1","name":"notes.db"})", std::nullopt},
      {R"({"names":"notes.db"})", std::nullopt},
      {R"({"n\u0061me":"notes.db"})", std::nullopt},
      {R"({"name":5})", std::nullopt},
      {R"({"name":"notes.d)", std::nullopt},
      {R"({"name":"notes.db\)", std::nullopt},
      {R"({"name":"\ud800"})", std::nullopt},
      {R"(["name","notes.db"])", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head);
    EXPECT_EQ(leading_text_member(c.head, "name"), c.key);
  }
}

}  // namespace
}  // namespace shell
