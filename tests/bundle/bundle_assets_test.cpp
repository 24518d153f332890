/*
 * Checks how BundleAssets chooses between the built-in assets and a downloaded bundle, and how it
 * puts the page-global script into HTML. The shared state is the Slot: it holds the current
 * download, the producer of the script and the floor, which setup() fills from the built-in
 * manifest. Each request consults the slot, so a set() on it changes what the next get() or
 * pieces() serves. Tests build small signed zips as downloads and compare the served text.
 */
#include "bundle/bundle_assets.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "bundle/page_global_script.hpp"
#include "test_signer.hpp"
#include "zip_maker.hpp"

using test_support::make_zip;
using test_support::TestKey;
using test_support::text_of;

namespace {

const std::string kBuiltInId(64, 'b');

// An in-memory provider with exact keys, leading slash included. The table does not change after
// construction and get() returns a copy of the bytes, so several threads can read it at once.
class TableAssets final : public shell::AssetProvider {
 public:
  explicit TableAssets(std::map<std::string, std::string> files) : files_(std::move(files)) {}
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const override {
    auto it = files_.find(std::string(key));
    if (it == files_.end()) return std::nullopt;
    return test_support::bytes_of(it->second);
  }

 private:
  std::map<std::string, std::string> files_;
};

std::shared_ptr<const TableAssets> built_in_assets() {
  return std::make_shared<const TableAssets>(std::map<std::string, std::string>{
      {"/bundle.json", R"({"id":")" + kBuiltInId + R"(","fingerprint":"x","built":42})"},
      {"/index.html", "<html><head><title>built in</title></head></html>"},
      {"/only-built-in.js", "builtIn()"},
      {"/page.HTML", "<head></head>"},
  });
}

// Opens a freshly zipped and signed bundle, with the signature made over the zip's exact bytes.
// The key is static, so it is generated once and serves every bundle made here. Names in the zip
// have no leading slash, while the keys asked for do. The id parameter lets a test tell two
// downloads apart.
std::shared_ptr<const bundle::Loaded> downloaded(const std::string& index_html, const std::string& id = std::string(64, 'd')) {
  static const TestKey key = TestKey::generate();
  auto zip = make_zip({
      {"bundle.json", R"({"id":")" + id + R"(","fingerprint":")" + std::string(64, 'f') + R"(","built":99})", false},
      {"index.html", index_html, false},
      {"sub/page.html", "<!doctype html><HEAD lang=\"en\">x", true},
  });
  auto loaded = bundle::Loaded::open(zip, key.public_key_text(), key.sign(text_of(zip)));
  EXPECT_TRUE(loaded) << loaded.error();
  return *loaded;
}

// A producer that gives the script of this page global; none without one.
bundle::PageGlobal giving(std::optional<std::string> json) {
  // The JSON is captured by value, so the producer outlives the call that made it. It builds a new
  // string on each call, and a null pointer means there is no script to insert.
  return [json]() -> std::shared_ptr<const std::string> {
    if (!json) return nullptr;
    return std::make_shared<const std::string>(bundle::page_global_script(*json));
  };
}

std::string get_text(const bundle::BundleAssets& assets, std::string_view key) {
  auto bytes = assets.get(key);
  // The marker keeps a missing asset apart from one that exists and is empty.
  return bytes ? text_of(*bytes) : "<none>";
}

TEST(Slot, FloorIsSetOnceBySetup) {
  auto built_in = built_in_assets();
  auto slot = std::make_shared<bundle::Slot>();
  EXPECT_EQ(slot->floor().id, "");
  EXPECT_EQ(slot->floor().built, 0u);
  bundle::BundleAssets assets(slot, built_in);
  assets.setup();
  EXPECT_EQ(slot->floor().id, kBuiltInId);
  EXPECT_EQ(slot->floor().built, 42u);
  // The floor was already taken from the built-in manifest, so this second value must have no
  // effect.
  slot->set_floor({"other", 7});
  EXPECT_EQ(slot->floor().id, kBuiltInId);

  struct Case {
    const char* name;
    std::map<std::string, std::string> files;
  };
  // With a manifest that is absent, or whose id is a number instead of a string, setup() leaves
  // the floor at its starting values, an empty id and 0.
  const Case unreadable[] = {
      {"no manifest", {}},
      {"manifest that does not parse", {{"/bundle.json", "{\"id\":1}"}}},
  };
  for (const auto& c : unreadable) {
    auto fresh = std::make_shared<bundle::Slot>();
    bundle::BundleAssets(fresh, std::make_shared<const TableAssets>(c.files)).setup();
    EXPECT_EQ(fresh->floor().id, "") << c.name;
    EXPECT_EQ(fresh->floor().built, 0u) << c.name;
  }
}

TEST(BundleAssets, ServesTheDownloadedBundleAloneOnceLoaded) {
  auto built_in = built_in_assets();
  auto slot = std::make_shared<bundle::Slot>();
  bundle::BundleAssets assets(slot, built_in);
  assets.setup();
  EXPECT_EQ(get_text(assets, "/index.html"), "<html><head><title>built in</title></head></html>");
  EXPECT_EQ(get_text(assets, "/only-built-in.js"), "builtIn()");

  slot->set(downloaded("<html><head></head>downloaded</html>"));
  struct Case {
    const char* key;
    const char* expected;
  };
  // A loaded bundle replaces the built-in assets as a whole: a file it lacks is missing, even when
  // the built-in set has it, so pages and scripts of two builds do not mix. Repeated leading
  // slashes are accepted, but a directory is not mapped to a page inside it.
  const Case cases[] = {
      {"/index.html", "<html><head></head>downloaded</html>"},
      {"//index.html", "<html><head></head>downloaded</html>"},
      {"/only-built-in.js", "<none>"},
      {"/sub/", "<none>"},
  };
  for (const auto& c : cases) EXPECT_EQ(get_text(assets, c.key), c.expected) << c.key;
  EXPECT_NE(get_text(assets, "/bundle.json").find(std::string(64, 'd')), std::string::npos);

  // Clearing the slot brings the built-in assets back.
  slot->set(nullptr);
  EXPECT_EQ(get_text(assets, "/only-built-in.js"), "builtIn()");
}

TEST(BundleAssets, InjectsThePageGlobalIntoHtml) {
  auto built_in = built_in_assets();
  auto slot = std::make_shared<bundle::Slot>();
  bundle::BundleAssets assets(slot, built_in);
  // No producer yet: pages are served as they are.
  EXPECT_EQ(get_text(assets, "/index.html"), "<html><head><title>built in</title></head></html>");

  std::string page_global = R"({"os":"linux","state":{"note":"</script><b>"}})";
  slot->set_page_global(giving(page_global));
  const std::string script =
      R"(<script>window.__PELLUCOR_DESKTOP__ = {"os":"linux","state":{"note":"\u003c/script>\u003cb>"}};</script>)";
  EXPECT_EQ(get_text(assets, "/index.html"), "<html><head>" + script + "<title>built in</title></head></html>");
  // The extension is compared with its case, so this page gets no script although it has a head.
  EXPECT_EQ(get_text(assets, "/page.HTML"), "<head></head>");

  slot->set(downloaded("<html><head></head></html>"));
  // The tag itself matches in any case and may carry attributes; the script goes right after its
  // closing bracket.
  EXPECT_EQ(get_text(assets, "/sub/page.html"), "<!doctype html><HEAD lang=\"en\">" + script + "x");

  struct Case {
    const char* name;
    const char* page;
    const char* expected;  // with "@" where the script lands
  };
  // A page without a head, or whose head tag is never closed, is served unchanged rather than
  // refused, and so is an empty page.
  const Case cases[] = {
      {"capitals and attributes", "<HTML><Head data-x=\"1\">t", "<HTML><Head data-x=\"1\">@t"},
      {"header before head", "<header>h</header><head></head>", "<header>@h</header><head></head>"},
      {"no head", "<html><body>b</body></html>", "<html><body>b</body></html>"},
      {"head without a closing bracket", "<html><head", "<html><head"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    slot->set(downloaded(c.page));
    std::string expected = c.expected;
    // A row without "@" skips the replacement, so its page must come back with no script at all.
    if (auto at = expected.find('@'); at != std::string::npos) expected.replace(at, 1, script);
    EXPECT_EQ(get_text(assets, "/index.html"), expected) << c.name;
  }

  // A producer that has nothing to give leaves the page alone.
  slot->set(downloaded("<head></head>"));
  slot->set_page_global(giving(std::nullopt));
  EXPECT_EQ(get_text(assets, "/index.html"), "<head></head>");
}

// Every page served carries the producer's one script: a reference to it, never a copy.
TEST(BundleAssets, PagesShareTheScriptTheProducerGives) {
  auto slot = std::make_shared<bundle::Slot>();
  bundle::BundleAssets assets(slot, built_in_assets());
  auto script = std::make_shared<const std::string>(bundle::page_global_script(R"({"k":"v"})"));
  slot->set_page_global([script] { return script; });
  for (int i = 0; i < 2; ++i) {
    auto pieces = assets.pieces("/index.html");
    ASSERT_TRUE(pieces);
    // The text up to the insertion point, the script, and the text after it.
    ASSERT_EQ(pieces->size(), 3u);
    // The addresses are compared, not the text: equal text would pass for a copy as well.
    EXPECT_EQ(static_cast<const void*>((*pieces)[1].bytes.data()), static_cast<const void*>(script->data()));
    EXPECT_EQ(text_of(shell::joined(*pieces)), "<html><head>" + *script + "<title>built in</title></head></html>");
  }
  auto plain = assets.pieces("/only-built-in.js");
  ASSERT_TRUE(plain);
  EXPECT_EQ(text_of(shell::joined(*plain)), "builtIn()");
  EXPECT_FALSE(assets.pieces("/missing.html"));
}

TEST(BundleAssets, ConcurrentRequestsWhileTheBundleIsReplaced) {
  auto built_in = built_in_assets();
  auto slot = std::make_shared<bundle::Slot>();
  bundle::BundleAssets assets(slot, built_in);
  slot->set_page_global(giving("{}"));
  auto first = downloaded("<head>first</head>", std::string(64, '1'));
  auto second = downloaded("<head>second</head>", std::string(64, '2'));
  const std::string script = "<script>window.__PELLUCOR_DESKTOP__ = {};</script>";
  // The first bundle must be in place before the readers start; otherwise one could be served the
  // built-in page, which would count as wrong.
  slot->set(first);
  std::atomic<bool> stop = false;
  std::atomic<int> wrong = 0;
  std::vector<std::thread> readers;
  for (int t = 0; t < 6; ++t) {
    readers.emplace_back([&] {
      while (!stop) {
        auto page = get_text(assets, "/index.html");
        // A request must see one bundle from start to end, so either page is right and any mixture
        // or missing page is not. The readers count misses in an atomic, and the check follows
        // once they have been joined.
        if (page != "<head>" + script + "first</head>" && page != "<head>" + script + "second</head>") ++wrong;
      }
    });
  }
  for (int i = 0; i < 300; ++i) slot->set(i % 2 ? first : second);
  // The readers loop until this is set, so it has to come before the joins, which would otherwise
  // wait forever.
  stop = true;
  for (auto& r : readers) r.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
