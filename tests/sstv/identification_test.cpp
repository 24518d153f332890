// Morse identification around a picture, heard through the whole listening chain: before the
// picture (given to it when it starts), after it (for ten seconds of audio), and without one
// (withdrawn twenty seconds after its last character).

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "listener.hpp"

namespace sstv {
namespace {

using nlohmann::json;
using sstv_test::joined;
using sstv_test::Listener;
using sstv_test::morse;
using sstv_test::silence;
using sstv_test::transmission;

bool is_final(const json& id) { return id["final"] == true; }

// The reports before the final one grow, each with the text so far.
void expect_growing(const std::vector<json>& reports) {
  std::string before;
  for (const auto& r : reports) {
    if (is_final(r)) break;
    const std::string text = r["text"];
    EXPECT_TRUE(text.starts_with(before)) << before << " then " << text;
    before = text;
  }
}

TEST(Identification, BeforeAPictureItBelongsToIt) {
  Listener l;
  ASSERT_TRUE(l.start());
  l.stream(0, joined({silence(1), morse("DE N0CALL"), silence(2), transmission("Robot 36"), silence(2)}));
  auto final = l.events.first("sstv-id", is_final);
  ASSERT_TRUE(final);
  ASSERT_TRUE(l.events.first("sstv-finished"));

  const std::string picture = l.events.payloads("sstv-started").at(0)["picture"];
  const auto reports = l.events.payloads("sstv-id");
  ASSERT_GE(reports.size(), 2u);
  for (const auto& r : reports) {
    EXPECT_EQ(r["after"], false);
    if (!is_final(r)) {
      EXPECT_EQ(r["picture"], "");
    }
  }
  expect_growing(reports);
  EXPECT_EQ(*final, (json{{"picture", picture},
                          {"text", "DE N0CALL"},
                          {"after", false},
                          {"final", true},
                          {"pitchHz", (*final)["pitchHz"]},
                          {"wpm", (*final)["wpm"]}}));
  EXPECT_NEAR((*final)["pitchHz"].get<double>(), 700, 25);
  EXPECT_NEAR((*final)["wpm"].get<double>(), 20, 3);
  // It was given to the picture as the picture started.
  const auto names = l.events.names();
  const auto started = std::find(names.begin(), names.end(), "sstv-started");
  const auto given = std::find(started, names.end(), "sstv-id");
  EXPECT_LT(std::distance(started, given), 3);
}

TEST(Identification, AfterASavedPicture) {
  Listener l;
  ASSERT_TRUE(l.start());
  l.stream(0, joined({silence(1), transmission("Robot 36"), silence(0.5), morse("DE N0CALL"), silence(12)}));
  auto final = l.events.first("sstv-id", is_final);
  ASSERT_TRUE(final);

  const std::string picture = l.events.payloads("sstv-finished").at(0)["uri"];
  ASSERT_NE(picture, "");
  const auto reports = l.events.payloads("sstv-id");
  for (const auto& r : reports) {
    EXPECT_EQ(r["after"], true);
    EXPECT_EQ(r["picture"], picture);
  }
  expect_growing(reports);
  EXPECT_EQ((*final)["text"], "DE N0CALL");
  EXPECT_EQ(std::count_if(reports.begin(), reports.end(), is_final), 1);
}

TEST(Identification, WithoutAPictureItIsWithdrawn) {
  Listener l;
  ASSERT_TRUE(l.start());
  l.stream(0, joined({silence(1), morse("CQ CQ"), silence(24)}));
  auto final = l.events.first("sstv-id", is_final);
  ASSERT_TRUE(final);
  const auto reports = l.events.payloads("sstv-id");
  ASSERT_GE(reports.size(), 2u);
  EXPECT_EQ(reports.front()["final"], false);
  EXPECT_NE(reports.front()["text"], "");
  EXPECT_EQ((*final)["text"], "");
  EXPECT_EQ((*final)["after"], false);
  EXPECT_EQ((*final)["picture"], "");
  EXPECT_TRUE(l.events.payloads("sstv-started").empty());
}

}  // namespace
}  // namespace sstv
