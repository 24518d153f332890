// The key-value store over an encrypted state.db and its page commands.

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <optional>

#include "../db/db_test_support.hpp"
#include "kv/commands.hpp"

namespace {

using namespace db_test;

std::unique_ptr<kv::KvStore> open_store(const std::filesystem::path& folder) {
  auto store = kv::KvStore::open(folder, kK00);
  EXPECT_TRUE(store.has_value()) << store.error();
  return store ? std::move(*store) : nullptr;
}

TEST(KvStore, FirstStartCreatesAnEmptyEncryptedStore) {
  ScratchDir dir;
  auto store = open_store(dir.path());
  ASSERT_TRUE(store);
  EXPECT_TRUE(std::filesystem::exists(dir / "state.db"));
  EXPECT_EQ(store->all().value().size(), 0u);
  EXPECT_EQ(kv::kv_all(*store).value().dump(), "{}");
  EXPECT_EQ(read_file(dir / "state.db").find("CREATE TABLE"), std::string::npos);
}

struct SetCase {
  std::string key, value;
};

TEST(KvStore, PairsKeepEveryCharacterAndSurviveReopening) {
  const std::vector<SetCase> cases = {
      {"", "under the empty key"},
      {"empty-value", ""},
      {"tricky", "single ' double \" backslash \\ line\nfeed\ttab"},
      {"emoji \xF0\x9F\xA6\x8A", "\xF0\x9D\x84\x9E clef, \xD0\xB7\xD0\xBD"},
      {"replaced", "first"},
      {"replaced", "second"},
      {"deleted", "gone soon"},
  };
  ScratchDir dir;
  {
    auto store = open_store(dir.path());
    for (const auto& c : cases) ASSERT_EQ(kv::kv_set(*store, c.key, c.value).value(), nullptr);
    EXPECT_EQ(kv::kv_delete(*store, "deleted").value(), nullptr);
    EXPECT_EQ(kv::kv_delete(*store, "never stored").value(), nullptr);
  }
  auto store = open_store(dir.path());
  auto all = store->all().value();
  std::map<std::string, std::string> expected;
  for (const auto& c : cases) expected[c.key] = c.value;
  expected.erase("deleted");
  EXPECT_EQ(all, expected);

  auto answer = kv::kv_all(*store).value();
  EXPECT_EQ(answer.size(), expected.size());
  EXPECT_EQ(answer["replaced"], "second");
  const std::string text = answer.dump();
  EXPECT_NE(text.find(R"("tricky":"single ' double \" backslash \\ line\nfeed\ttab")"), std::string::npos) << text;
  EXPECT_EQ(nlohmann::json::parse(text), answer);
}

struct BadRowCase {
  std::string insert;
  std::string error;
};

// Rows written behind the store's back (a page can open state.db as a page database) that are
// not UTF-8 text fail the snapshot instead of reaching the page garbled.
TEST(KvStore, RowsThatAreNotTextFailAll) {
  const std::vector<BadRowCase> cases = {
      {"INSERT INTO kv VALUES ('blob', x'00ff')", "column 1 (value) of table kv holds a blob, not text"},
      {"INSERT INTO kv VALUES (NULL, 'null key')", "column 0 (key) of table kv holds null, not text"},
      {"INSERT INTO kv VALUES (CAST(x'c328' AS TEXT), 'v')",
       "column 0 (key) of table kv holds text that is not valid UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.insert);
    ScratchDir dir;
    auto store = open_store(dir.path());
    {
      auto side = db::open_encrypted(dir / "state.db", kK00);
      ASSERT_TRUE(side.has_value());
      ASSERT_EQ(exec(side->get(), c.insert), SQLITE_OK) << sqlite3_errmsg(side->get());
    }
    EXPECT_EQ(store->all().error(), c.error);
    EXPECT_EQ(kv::kv_all(*store).error(), c.error);
  }
}

TEST(KvStore, OpenFailuresCarryTheirTexts) {
  ScratchDir dir;
  {
    auto store = kv::KvStore::open(dir.path(), kK00);
    ASSERT_TRUE(store.has_value());
  }
  auto wrong = kv::KvStore::open(dir.path(), kKFF);
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error(), "failed to open " + (dir / "state.db").string() +
                               ": wrong key, or the file is not a SQLite3-Multiple-Ciphers database (file is not a "
                               "database)");

  ScratchDir other;
  {
    auto db = db::open_encrypted(other / "state.db", kK00);
    ASSERT_EQ(exec(db->get(), "CREATE TABLE t (x); CREATE INDEX kv ON t (x)"), SQLITE_OK);
  }
  auto clash = kv::KvStore::open(other.path(), kK00);
  ASSERT_FALSE(clash.has_value());
  EXPECT_EQ(clash.error(), "failed to create kv table: there is already an index named kv");
}

TEST(KvStore, EngineErrorsPassUnchanged) {
  ScratchDir dir;
  auto store = open_store(dir.path());
  {
    auto side = db::open_encrypted(dir / "state.db", kK00);
    ASSERT_EQ(exec(side->get(), "CREATE TRIGGER no_set BEFORE INSERT ON kv BEGIN SELECT RAISE(ABORT, 'refused by trigger'); END"),
              SQLITE_OK);
  }
  EXPECT_EQ(kv::kv_set(*store, "k", "v").error(), "refused by trigger");
  EXPECT_EQ(store->all().value().size(), 0u);
}

// nlohmann::json writes the page global and kv_all's answer; the measure must count as it does.
TEST(KvStore, JsonStringSizeCountsAsTheWriterEscapes) {
  const std::vector<std::string> cases = {"",
                                          "plain",
                                          "quote \" backslash \\ slash /",
                                          std::string("nul \0 soh \x01 us \x1f del \x7f", 22),
                                          "\b\f\n\r\t",
                                          "\xF0\x9F\xA6\x8A \xD0\xB7",
                                          "</script><b>"};
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    const std::string written = nlohmann::json(text).dump();
    EXPECT_EQ(kv::json_string_size(text, false), written.size() - 2);
    const auto lts = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '<'));
    EXPECT_EQ(kv::json_string_size(text, true), written.size() - 2 + 5 * lts);
  }
}

struct Step {
  std::string key;
  std::optional<std::string> value;  // none: kv_delete
  std::string error;                 // empty: it passes
  std::uint64_t size;                // the store's total after it
};

std::map<std::string, std::string> apply(kv::KvStore& store, std::map<std::string, std::string> pairs,
                                         const std::vector<Step>& steps) {
  for (const auto& step : steps) {
    SCOPED_TRACE(step.key + (step.value ? " = " + step.value->substr(0, 20) : " deleted"));
    auto done = step.value ? kv::kv_set(store, step.key, *step.value) : kv::kv_delete(store, step.key);
    if (step.error.empty()) {
      EXPECT_TRUE(done.has_value()) << done.error();
      if (step.value) {
        pairs[step.key] = *step.value;
      } else {
        pairs.erase(step.key);
      }
    } else {
      EXPECT_EQ(done.has_value() ? "" : done.error(), step.error);
    }
    EXPECT_EQ(store.size(), step.size);
    EXPECT_EQ(store.all().value(), pairs);
  }
  return pairs;
}

std::string refused(const std::string& key, std::uint64_t most, std::uint64_t would) {
  return "failed to store '" + key + "': the key-value store may hold at most " + std::to_string(most) +
         " bytes, and it would hold " + std::to_string(would);
}

// Each pair counts its key and value with 6 more; "<" counts 6.
TEST(KvStore, KvSetKeepsTheTotalWithinTheCeilingAcrossReplaceAndDelete) {
  const std::vector<Step> steps = {
      {"a", "12345", "", 12},
      {"b", "<", "", 25},
      {"a", "1234567890", "", 30},
      {"c", "xyz", "", 40},  // exactly the ceiling
      {"d", "", refused("d", 40, 47), 40},
      {"a", "12345678901", refused("a", 40, 41), 40},
      {"a", "123", "", 33},
      {"b", std::nullopt, "", 20},
      {"b", std::nullopt, "", 20},
      {std::string(70, 'k'), "", refused(std::string(64, 'k') + "\u2026", 40, 96), 20},
  };
  ScratchDir dir;
  std::map<std::string, std::string> pairs;
  {
    auto store = kv::KvStore::open(dir.path(), kK00, 40).value();
    pairs = apply(*store, {}, steps);
  }
  auto reopened = kv::KvStore::open(dir.path(), kK00, 40).value();
  EXPECT_EQ(reopened->size(), 20u);
  EXPECT_EQ(reopened->all().value(), pairs);
}

// A store an older build filled past the ceiling keeps every pair; the page global carries, in
// key order, each pair that still fits; a set that does not raise the total and every delete pass.
TEST(KvStore, AStorePastItsCeilingCarriesWhatFitsAndOnlyShrinks) {
  ScratchDir dir;
  std::map<std::string, std::string> pairs = {{"a", std::string(10, 'x')},
                                              {"big", std::string(100, 'y')},
                                              {"c", std::string(10, 'z')},
                                              {"d", std::string(10, 'w')}};
  {
    auto unbounded = kv::KvStore::open(dir.path(), kK00, std::numeric_limits<std::uint64_t>::max()).value();
    for (const auto& [key, value] : pairs) ASSERT_TRUE(unbounded->set(key, value).has_value());
  }
  auto store = kv::KvStore::open(dir.path(), kK00, 40).value();
  EXPECT_EQ(store->size(), 160u);
  EXPECT_EQ(kv::kv_all(*store).value(), nlohmann::json(pairs));

  struct Carries {
    std::vector<Step> steps;
    std::vector<std::string> carried;
    std::uint64_t left_out, left_out_bytes;
  };
  const std::vector<Carries> cases = {
      {{}, {"a", "c"}, 2, 126},
      {{{"big", std::string(99, 'y'), "", 159},
        {"a", std::string(10, 'v'), "", 159},
        {"new", "", refused("new", 40, 168), 159},
        {"c", std::string(11, 'z'), refused("c", 40, 160), 159}},
       {"a", "c"},
       2,
       125},
      {{{"big", std::nullopt, "", 51}}, {"a", "c"}, 1, 17},
      {{{"d", std::nullopt, "", 34}}, {"a", "c"}, 0, 0},
  };
  for (const auto& c : cases) {
    pairs = apply(*store, pairs, c.steps);
    auto carried = store->carried().value();
    std::vector<std::string> keys;
    for (const auto& [key, value] : carried.pairs) {
      keys.push_back(key);
      EXPECT_EQ(value, pairs.at(key));
    }
    EXPECT_EQ(keys, c.carried);
    EXPECT_EQ(carried.left_out, c.left_out);
    EXPECT_EQ(carried.left_out_bytes, c.left_out_bytes);
  }
}

// Only a store past its ceiling can hold this much; kv_all then refuses instead of building it.
TEST(KvStore, KvAllKeepsToItsAnswersBound) {
  ScratchDir dir;
  auto store = kv::KvStore::open(dir.path(), kK00, std::numeric_limits<std::uint64_t>::max()).value();
  const std::string half(kv::kMaxAnswerBytes / 2, 'h');
  ASSERT_TRUE(store->set("a", half).has_value());
  EXPECT_EQ(kv::kv_all(*store).value()["a"].get_ref<const std::string&>().size(), half.size());
  ASSERT_TRUE(store->set("b", half).has_value());
  EXPECT_EQ(kv::kv_all(*store).error(), "failed to read the key-value store: the pairs are larger than 67108864 bytes");
}

}  // namespace
