/*
 * Checks the JSON object given to the page as a global: its exact text, its state for an empty
 * store, the assignment around it and the size of its state part. The size test ties this text to
 * the store's own count, so a change to the escaping on one side has to be matched on the other.
 */
#include "core/page_global.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "bundle/page_global_script.hpp"
#include "core/identity.hpp"
#include "kv/carried_size.hpp"

namespace core {
namespace {

const bundle::RunningBundle kBuiltIn{"0000000000000000000000000000000000000000000000000000000000000001", 1765843200000, true};

TEST(PageGlobal, KeysInByteOrderCompactWithPairsAsStrings) {
  // Z comes before a because bytes are compared, 0x5A against 0x61. The value that holds JSON
  // stays a string, with its quotes escaped.
  std::map<std::string, std::string> pairs = {{"b", "{\"x\":1}"}, {"a", "42"}, {"Z", ""}};
  auto text = build_page_global({"linux", "keyring", false}, kBuiltIn, pairs);
  EXPECT_EQ(text,
            "{\"bundle\":{\"built\":1765843200000,\"builtIn\":true,\"id\":\"" + *kBuiltIn.id +
                "\"},\"cw\":true,\"fingerprint\":\"" + std::string(kHostFingerprint) +
                "\",\"keyStore\":\"keyring\",\"launchedAtLogin\":false,\"os\":\"linux\",\"sstv\":true,\"sstvSpeaker\":true,"
                "\"state\":{\"Z\":\"\",\"a\":\"42\",\"b\":\"{\\\"x\\\":1}\"},\"version\":\"1.16.2\"}");
}

TEST(PageGlobal, EmptyStoreGivesEmptyState) {
  auto global = nlohmann::json::parse(build_page_global({"linux", "file", true}, kBuiltIn, {}));
  EXPECT_EQ(global["state"], nlohmann::json::object());
  EXPECT_EQ(global["keyStore"], "file");
  EXPECT_EQ(global["launchedAtLogin"], true);
}

TEST(PageGlobal, ScriptCarriesTheTextUnescaped) {
  // Only the assignment and the semicolon are added here; the variant from bundle, used below,
  // also puts the element around them.
  EXPECT_EQ(page_global_script(R"({"state":{"a":"</script>"}})"), R"(window.__PELLUCOR_DESKTOP__ = {"state":{"a":"</script>"}};)");
}

// The store's ceiling counts what the element in served pages carries: its `state` takes the
// pairs' carried sizes together with the braces, less the last pair's comma.
TEST(PageGlobal, TheServedStateTakesWhatTheStoreCounts) {
  // Tags, quotes, a backslash, control bytes, an emoji and empty strings: text whose carried size
  // can differ from its plain length.
  const std::map<std::string, std::string> pairs = {
      {"tag", "</script><b>"}, {"q\"uote", "back\\slash\nline\x01"}, {"emoji \xF0\x9F\xA6\x8A", ""}, {"", "/ \x7f"}};
  std::uint64_t counted = 0;
  for (const auto& [key, value] : pairs) counted += kv::carried_size(key, value);
  const std::string element =
      bundle::page_global_script(build_page_global({"linux", "keyring", false}, kBuiltIn, pairs));
  // The 8 skips "state": with its quotes and colon, so begin stands on the opening brace. The
  // version key comes right after state, so its comma marks the end.
  const auto begin = element.find("\"state\":") + 8;
  const auto end = element.find(",\"version\":");
  ASSERT_NE(end, std::string::npos);
  // Four pairs count four commas where three are written, and the two braces are not counted: 2 -
  // 1 gives the + 1.
  EXPECT_EQ(end - begin, counted + 1) << element.substr(begin, end - begin);
}

}  // namespace
}  // namespace core
