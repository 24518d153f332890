// File names from outside text: the page's chosen names and the mode names of received
// pictures.

#include "sstv/names.hpp"

#include <string>

#include <gtest/gtest.h>

namespace sstv {
namespace {

TEST(Names, SafeName) {
  struct Case {
    std::string name;
    std::string expected;
  };
  const Case cases[] = {
      {" My  photo!!.png ", "My photo .png"},
      {"...", "fallback"},
      {"", "fallback"},
      {" . . ", "fallback"},
      {"..hidden..", "hidden"},
      {"a/b\\c:d", "a b c d"},
      {"tab\there\nline", "tab here line"},
      {"Ünïcödé ΑΒΓ 日本語 ٣٤", "Ünïcödé ΑΒΓ 日本語 ٣٤"},
      {"keep_these-and.those", "keep_these-and.those"},
      {"no\u00a0break", "no break"},
      {"emoji 🙂 here", "emoji here"},
      {"bad \xff byte", "bad byte"},
  };
  for (const auto& c : cases) EXPECT_EQ(safe_name(c.name, "fallback"), c.expected) << c.name;
}

TEST(Names, ModeSlug) {
  struct Case {
    std::string mode;
    std::string slug;
  };
  const Case cases[] = {
      {"Robot 36", "robot-36"},
      {"Scottie DX", "scottie-dx"},
      {"Martin M1", "martin-m1"},
      {"  PD-120 (fast)  ", "pd-120-fast"},
      {"#%&", ""},
      {"ÄRGER 2", "rger-2"},
      // Unicode lower-casing can give ASCII: the Kelvin sign and the dotted capital I.
      {"\u212A5 \u0130X", "k5-i-x"},
      {"Wraase SC2-180", "wraase-sc2-180"},
  };
  for (const auto& c : cases) EXPECT_EQ(slug(c.mode), c.slug) << c.mode;
}

}  // namespace
}  // namespace sstv
