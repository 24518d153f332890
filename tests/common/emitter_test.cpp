// A family's emitter: every event reaches the sender, and its notes also standard error.

#include "common/emitter.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace common {
namespace {

TEST(Emitter, NotesAlsoGoToStandardError) {
  struct Case {
    std::string event;
    nlohmann::json payload;
    std::string printed;
  };
  // Only the note event of the emitter's own family is printed, as the family, a colon, the text
  // and a line break. A text that is no string, or a payload that is no object, prints as empty
  // and does not throw.
  const Case cases[] = {
      {"sstv-note", {{"text", "could not write x: disk full"}}, "sstv: could not write x: disk full\n"},
      {"sstv-note", {{"text", 5}}, "sstv: \n"},
      {"sstv-note", "not an object", "sstv: \n"},
      {"sstv-progress", {{"text", "not a note"}}, ""},
      {"cw-note", {{"text", "another family's"}}, ""},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, nlohmann::json>> sent;
    Emitter emit = family_emitter("sstv", [&](std::string_view event, const nlohmann::ordered_json& payload) {
      sent.emplace_back(std::string(event), payload);
    });
    // Capture has to start before the event is emitted and end in the same round, since gtest
    // allows one stderr capture at a time.
    testing::internal::CaptureStderr();
    (*emit)(c.event, c.payload);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.printed) << c.event;
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].first, c.event);
    EXPECT_EQ(sent[0].second, c.payload);
  }
}

}  // namespace
}  // namespace common
