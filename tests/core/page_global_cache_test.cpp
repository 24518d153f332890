// The page global's script, built once per change of a real store and shared meanwhile.

#include "core/page_global_cache.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "bundle/page_global_script.hpp"
#include "kv/kv_store.hpp"
#include "scratch_dir.hpp"

namespace core {
namespace {

const std::string kKey(64, '0');
// The two bundles have different ids, so the id in a served script tells which one it was built
// from.
const bundle::RunningBundle kBuiltIn{std::string(64, 'b'), 5, true};
const bundle::RunningBundle kDownloaded{std::string(64, 'd'), 9, false};

// A cache over a store in a scratch folder that counts its builds; `before_read` runs as a build
// starts reading the pairs.
struct Fixture {
  test_support::ScratchDir dir;
  std::shared_ptr<kv::KvStore> store;
  bundle::RunningBundle running = kBuiltIn;
  // Atomic because one test loads from sixteen threads at once.
  std::atomic<int> builds = 0;
  std::atomic<bool> unreadable = false;
  std::function<void()> before_read = [] {};
  // The sources capture this and must not be called while the cache is being constructed: the
  // store is opened only afterwards, in the constructor's body, and is null until then.
  PageGlobalCache cache{{"linux", "file", false},
                        {.changes = [this] { return store->changes(); },
                         .bundle = [this] { return running; },
                         .pairs = [this]() -> std::optional<std::map<std::string, std::string>> {
                           // Counted before the read can fail, so an attempt on unreadable pairs
                           // counts as a build too.
                           builds += 1;
                           before_read();
                           if (unreadable) return std::nullopt;
                           return store->carried()->pairs;
                         }}};

  Fixture() {
    auto opened = kv::KvStore::open(dir.path(), kKey);
    EXPECT_TRUE(opened) << opened.error();
    store = std::move(*opened);
  }

  // Gives null when the cache has no script. Otherwise it checks the wrapper, cuts it off and
  // parses the object inside; the 10 is the length of the closing ";</script>".
  nlohmann::json served() {
    auto script = cache.script();
    if (!script) return nullptr;
    const std::string head = "<script>window.__PELLUCOR_DESKTOP__ = ";
    EXPECT_TRUE(script->starts_with(head) && script->ends_with(";</script>")) << *script;
    return nlohmann::json::parse(script->substr(head.size(), script->size() - head.size() - 10));
  }
};

TEST(PageGlobalCache, BuildsOncePerChangeAndEveryLoadAfterAChangeSeesIt) {
  Fixture f;
  ASSERT_TRUE(f.store->set("call", "N0CALL"));
  auto first = f.cache.script();
  ASSERT_TRUE(first);
  EXPECT_EQ(*first,
            bundle::page_global_script(build_page_global({"linux", "file", false}, kBuiltIn, {{"call", "N0CALL"}})));
  EXPECT_EQ(f.cache.script(), first);  // the same buffer, not a copy
  EXPECT_EQ(f.builds, 1);

  struct Case {
    const char* name;
    std::function<void()> change;
    nlohmann::json state;
    const char* bundle_id;
  };
  // Each row starts where the one before ended. The repeated set finds N0CALL-7 already stored and
  // still costs a build, and the removal leaves the empty state that the bundle row expects. That
  // last row touches no pair, so the cache must notice a change of the running bundle as well as
  // of the store.
  const Case cases[] = {
      {"a set", [&] { ASSERT_TRUE(f.store->set("call", "N0CALL-7")); }, {{"call", "N0CALL-7"}}, kBuiltIn.id->c_str()},
      {"a set of the same value",
       [&] { ASSERT_TRUE(f.store->set("call", "N0CALL-7")); },
       {{"call", "N0CALL-7"}},
       kBuiltIn.id->c_str()},
      {"a removal", [&] { ASSERT_TRUE(f.store->remove("call")); }, nlohmann::json::object(), kBuiltIn.id->c_str()},
      {"another bundle", [&] { f.running = kDownloaded; }, nlohmann::json::object(), kDownloaded.id->c_str()},
  };
  for (const auto& c : cases) {
    const int before = f.builds;
    c.change();
    auto global = f.served();
    EXPECT_EQ(global["state"], c.state) << c.name;
    EXPECT_EQ(global["bundle"]["id"], c.bundle_id) << c.name;
    // A second load with no change in between has to share the first one's script, which keeps the
    // count at one more than before.
    f.served();
    EXPECT_EQ(f.builds, before + 1) << c.name;
  }
}

TEST(PageGlobalCache, AChangeMadeWhileItBuildsIsBuiltAgain) {
  Fixture f;
  ASSERT_TRUE(f.store->set("k", "old"));
  // The set answers after the build has read the count, before it reads the pairs.
  f.before_read = [&, once = true]() mutable {
    // The exchange clears once on the first pass, so only the first build is overtaken by a set. A
    // set in every build would make each of them outdated again.
    if (std::exchange(once, false)) ASSERT_TRUE(f.store->set("k", "new"));
  };
  // The first load already shows the new value, because the set came before its pairs were read.
  EXPECT_EQ(f.served()["state"]["k"], "new");
  EXPECT_EQ(f.served()["state"]["k"], "new");
  // The count the first build read was older than its pairs: built once more, never stale.
  EXPECT_EQ(f.builds, 2);
}

TEST(PageGlobalCache, PairsThatCannotBeReadGiveNoneAndAreReadAgain) {
  Fixture f;
  f.unreadable = true;
  // Unreadable pairs give a null pointer, not a script with an empty state that the page could
  // take for an empty store.
  EXPECT_EQ(f.cache.script(), nullptr);
  f.unreadable = false;
  ASSERT_TRUE(f.store->set("k", "v"));
  EXPECT_EQ(f.served()["state"]["k"], "v");
}

TEST(PageGlobalCache, ManyLoadsAtOnceShareOneBuild) {
  Fixture f;
  // A value of 1 MiB lengthens the build, which makes it likelier that the loads overlap in it.
  ASSERT_TRUE(f.store->set("big", std::string(1 << 20, 'x')));
  // Sized before the threads start, so each writes to a slot of its own and the references stay
  // valid. The slots are read only after every join.
  std::vector<std::shared_ptr<const std::string>> got(16);
  std::vector<std::thread> loads;
  for (auto& slot : got) loads.emplace_back([&] { slot = f.cache.script(); });
  for (auto& t : loads) t.join();
  EXPECT_EQ(f.builds, 1);
  // This compares pointers, not text: all sixteen loads must hold the same buffer.
  for (const auto& script : got) EXPECT_EQ(script, got.front());
}

}  // namespace
}  // namespace core
