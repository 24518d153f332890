/*
 * Pins down the bundle record as plain data: how a BundleState is written as JSON and read back,
 * how promote, abandon and prune change or judge it, and which strings count as bundle ids. No
 * folder or store is involved; each test builds its values in memory and compares the result with
 * an expected one. Test ids are one character repeated 64 times, so a bundle can be named by its
 * letter. Tables of cases carry a label or the id itself, which is printed when a row fails.
 */
#include "bundle/state.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "bundle/bundle_id.hpp"
#include "bundle/transitions.hpp"

namespace {

using bundle::BuiltIn;
using bundle::BundleState;
using bundle::Record;

const std::string kHost(64, 'f');

// Confirmed records get 0 tries and unconfirmed ones 1, so the two kinds differ in two fields. The
// fingerprint is kHost, which means a record passes the host check in prune unless a test changes
// it.
Record record(char fill, std::uint64_t built = 100, bool confirmed = false) {
  Record r;
  r.id = std::string(64, fill);
  r.fingerprint = kHost;
  r.built = built;
  r.signature = "c2ln";
  r.size = 1234;
  r.feed = "https://feed.example";
  r.confirmed = confirmed;
  r.tries = confirmed ? 0 : 1;
  return r;
}

TEST(BundleStateJson, WritesKeysInOrderWithoutSpaceAndReadsThemBack) {
  BundleState state;
  state.current = record('a', 100, true);
  // The notes hold the awkward characters: the quotes must be escaped, while the angle brackets,
  // the slash and the non-ASCII letter must be written as they are.
  state.current->notes = "new \"map\" </script> ünïcode";
  state.previous = record('b', 90, true);
  state.waiting = record('c', 110);
  state.failed = {std::string(64, 'd')};
  auto text = bundle::to_state_json(state);
  EXPECT_TRUE(text.starts_with(
      R"({"current":{"id":")" + std::string(64, 'a') + R"(","fingerprint":")" + kHost +
      R"(","built":100,"signature":"c2ln","size":1234,"notes":"new \"map\" </script> ünïcode","feed":"https://feed.example","confirmed":true,"tries":0},"previous":{)"))
      << text;
  // The waiting slot holds either a record or the built-in bundle, so its object starts with a
  // kind tag that current and previous do not have.
  EXPECT_NE(text.find(R"("waiting":{"kind":"bundle","id":")"), std::string::npos) << text;
  // Absent notes are written as null instead of being left out.
  EXPECT_NE(text.find(R"("notes":null,"feed")"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with(R"(,"failed":[")" + std::string(64, 'd') + R"("]})")) << text;
  // The first space or newline in the whole text has to be the one before the escaped quote in the
  // notes. Padding after an earlier comma or colon would make the first search stop sooner and the
  // offsets differ.
  EXPECT_EQ(text.find_first_of(" \n"), text.find(" \\\"map")) << "only the notes hold a space";
  EXPECT_EQ(bundle::parse_state(text), state);

  BundleState back;
  back.waiting = BuiltIn{};
  // All four keys appear even when there is nothing to store: empty slots as null, no failed ids
  // as an empty list.
  EXPECT_EQ(bundle::to_state_json(back), R"({"current":null,"previous":null,"waiting":{"kind":"builtIn"},"failed":[]})");
  EXPECT_EQ(bundle::parse_state(bundle::to_state_json(back)), back);
}

TEST(BundleStateJson, ReadingRules) {
  const std::string id(64, 'e');
  // Holds just the keys a record cannot do without. Several cases cut off its closing brace with
  // substr and append further keys before closing it again.
  const std::string minimal = R"({"id":")" + id + R"(","fingerprint":"fp","built":5,"signature":"s","size":9})";
  struct Case {
    const char* name;
    std::string text;
    std::optional<BundleState> expected;  // none: fails
    std::string error;
  };
  BundleState waits_built_in;
  waits_built_in.waiting = BuiltIn{};
  BundleState minimal_current;
  // Keys missing from the text read as no notes, an empty feed, unconfirmed and 0 tries; unknown
  // keys are ignored, so the same record is expected for several texts.
  minimal_current.current = Record{id, "fp", 5, "s", 9, std::nullopt, "", false, 0};
  const Case cases[] = {
      {"empty object", "{}", BundleState{}, ""},
      {"null current, built-in waits", R"({"current":null,"waiting":{"kind":"builtIn"}})", waits_built_in, ""},
      {"defaults and unknown keys", R"({"current":)" + minimal.substr(0, minimal.size() - 1) + R"(,"extra":{"x":1}},"more":[]})",
       minimal_current, ""},
      {"notes null", R"({"current":)" + minimal.substr(0, minimal.size() - 1) + R"(,"notes":null}})", minimal_current, ""},
      {"record without size", R"({"current":{"id":"x","fingerprint":"f","built":1,"signature":"s"}})", std::nullopt,
       "missing field `size`"},
      {"unknown kind", R"({"waiting":{"kind":"later"}})", std::nullopt,
       "unknown variant `later`, expected `bundle` or `builtIn`"},
      {"kind missing", R"({"waiting":{}})", std::nullopt, "missing field `kind`"},
      {"key twice", R"({"current":null,"current":null})", std::nullopt, "duplicate field `current`"},
      {"negative tries", R"({"current":)" + minimal.substr(0, minimal.size() - 1) + R"(,"tries":-1}})", std::nullopt,
       "invalid type: integer `-1`, expected u32 for field `tries`"},
      {"not an object", "[]", std::nullopt, "invalid type: sequence, expected struct BundleState"},
  };
  for (const auto& c : cases) {
    auto state = bundle::parse_state(c.text);
    if (c.expected) {
      ASSERT_TRUE(state) << c.name << ": " << state.error();
      EXPECT_EQ(*state, *c.expected) << c.name;
    } else {
      ASSERT_FALSE(state) << c.name;
      // The wording is compared exactly because read_state quotes this text in its journal note.
      EXPECT_EQ(state.error(), c.error) << c.name;
    }
  }
}

TEST(BundleTransitions, Promote) {
  struct Case {
    const char* name;
    BundleState before;
    BundleState after;
  };
  auto a_confirmed = record('a', 100, true);
  auto a_unconfirmed = record('a', 100, false);
  auto b = record('b', 90, true);
  auto c = record('c', 110, false);
  // A count other than 0 is needed here, or the table could not show that promote resets it.
  c.tries = 3;
  auto c_fresh = c;
  c_fresh.tries = 0;
  c_fresh.confirmed = false;
  // States are listed as current, previous, waiting, failed. With a confirmed, b previous and c
  // waiting, c becomes current, a becomes previous and b drops out; with a unconfirmed, b stays as
  // the bundle to fall back to. The "x" shows that promote leaves the failed ids alone.
  const Case cases[] = {
      {"nothing waits", {a_confirmed, b, std::nullopt, {"x"}}, {a_confirmed, b, std::nullopt, {"x"}}},
      {"confirmed current becomes previous", {a_confirmed, b, c, {}}, {c_fresh, a_confirmed, std::nullopt, {}}},
      {"unconfirmed current is dropped", {a_unconfirmed, b, c, {}}, {c_fresh, b, std::nullopt, {}}},
      {"built-in clears both", {a_confirmed, b, BuiltIn{}, {"x"}}, {std::nullopt, std::nullopt, std::nullopt, {"x"}}},
  };
  for (const auto& k : cases) {
    auto state = k.before;
    bundle::promote(state);
    EXPECT_EQ(state, k.after) << k.name;
  }
}

TEST(BundleTransitions, AbandonKeepsFailedShortAndUnique) {
  BundleState state;
  // The list starts full with ids 1 to 8, and the bundle abandoned next is 3, which is already in
  // it. It must move to the end without being counted twice, so the size stays 8.
  for (char fill : std::string("12345678")) state.failed.push_back(std::string(64, fill));
  state.current = record('3');
  state.previous = record('b', 90, true);
  bundle::abandon(state);
  EXPECT_EQ(state.current, record('b', 90, true));
  EXPECT_FALSE(state.previous);
  ASSERT_EQ(state.failed.size(), 8u);
  EXPECT_EQ(state.failed.back(), std::string(64, '3'));
  EXPECT_EQ(std::count(state.failed.begin(), state.failed.end(), std::string(64, '3')), 1);

  // The first abandon used up the previous bundle, so this time there is nothing to go back to and
  // current ends empty.
  state.current = record('9');
  bundle::abandon(state);  // a ninth distinct id pushes out the oldest
  ASSERT_EQ(state.failed.size(), 8u);
  EXPECT_EQ(state.failed.front(), std::string(64, '2'));
  EXPECT_EQ(state.failed.back(), std::string(64, '9'));
  EXPECT_FALSE(state.current);

  BundleState only_previous;
  // With no current bundle there is no id to record as failed, yet the previous one still moves
  // up.
  only_previous.previous = record('b');
  bundle::abandon(only_previous);
  EXPECT_EQ(only_previous.current, record('b'));
  EXPECT_TRUE(only_previous.failed.empty());
}

TEST(BundleTransitions, PruneKeepsOnlyNewerBundlesForThisHost) {
  // The floor is the id and build number of the built-in bundle. To be kept, a record must have a
  // build above 100, another id and the fingerprint of this host.
  const bundle::Floor floor{std::string(64, '0'), 100};
  struct Case {
    const char* name;
    Record record;
    // Without a note the record is kept; a note means that it goes and says why.
    std::optional<std::string> note;
  };
  // Build 200 is well above the floor here and in the same-id record, so only the changed
  // fingerprint or the equal id can be the reason for removal.
  auto other_host = record('a', 200);
  other_host.fingerprint = std::string(64, '1');
  auto same_id = record('0', 200);
  const Case cases[] = {
      {"newer", record('a', 101), std::nullopt},
      {"equal built", record('a', 100), "removed the running bundle aaaaaaaaaaaa: the bundle built into this version is the same or newer"},
      {"older", record('a', 5), "removed the running bundle aaaaaaaaaaaa: the bundle built into this version is the same or newer"},
      {"the built-in id", same_id, "removed the running bundle 000000000000: the bundle built into this version is the same or newer"},
      {"another host", other_host, "removed the running bundle aaaaaaaaaaaa: it was built for another host"},
  };
  for (const auto& c : cases) EXPECT_EQ(bundle::prune(c.record, "running", kHost, floor), c.note) << c.name;
}

TEST(BundleId, ShortIdAndValidity) {
  struct Case {
    std::string id;
    std::string short_id;
    bool valid;
  };
  // Shortening works on any text, valid id or not. In the last row a cut after 12 bytes would fall
  // inside a two-byte character, since 11 ASCII bytes come before it, so the text is returned
  // whole. Validity needs exactly 64 characters and refuses upper case.
  const Case cases[] = {
      {std::string(64, 'a') , std::string(12, 'a'), true},
      {"0123456789ab" + std::string(52, 'c'), "0123456789ab", true},
      {std::string(64, 'A'), std::string(12, 'A'), false},
      {std::string(63, 'a'), std::string(12, 'a'), false},
      {"short", "short", false},
      {"../../../etc/passwd", "../../../etc", false},
      {"12345678901\xc3\xa9xyz", "12345678901\xc3\xa9xyz", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bundle::short_id(c.id), c.short_id) << c.id;
    EXPECT_EQ(bundle::is_bundle_id(c.id), c.valid) << c.id;
  }
}

}  // namespace
