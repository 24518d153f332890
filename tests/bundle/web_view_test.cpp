// The served pages in a real WebKit web view: the built-in table first, then a signed archive
// after a reload, each with the page global set before the page's own scripts run.

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include "bundle/bundle_assets.hpp"
#include "bundle/page_global_script.hpp"
#include "core/embedded_assets.hpp"
#include "shell/app.hpp"
#include "test_signer.hpp"
#include "zip_maker.hpp"

namespace {

// Each page shows in its title what it found in the page global.
const std::string kPage =
    "<!doctype html><html><HEAD><meta charset=\"utf-8\"><script>"
    "document.title = '{}' + ':' + JSON.stringify(window.__PELLUCOR_DESKTOP__ ?? null);"
    "</script></HEAD><body></body></html>";

// Puts the name into the only pair of braces in the template, so the title tells which page was
// loaded.
std::string page(const std::string& which) {
  std::string text = kPage;
  text.replace(text.find("{}"), 2, which);
  return text;
}

std::vector<std::uint8_t> brotli(const std::string& text) {
  // The bound from Brotli sizes the buffer. The size variable then goes in as the capacity and
  // comes back as the bytes written, and the vector is cut to it.
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

// Reads document.title in the page and hands it to `then` on the main loop.
void read_title(shell::Window* window, std::function<void(std::string)> then) {
  // The script finishes after this function has returned, so the callback is moved to the heap and
  // its raw pointer travels as the user data.
  auto* callback = new std::function<void(std::string)>(std::move(then));
  webkit_web_view_call_async_javascript_function(
      window->web_view(), "return document.title;", -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        // Takes ownership back, so the callback is freed once, whether the script succeeded or
        // not.
        std::unique_ptr<std::function<void(std::string)>> callback(static_cast<std::function<void(std::string)>*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
        std::string text = "script failed";
        // On failure there is no value and the text stays "script failed". It is still handed on,
        // so the test goes on and fails on the titles instead of waiting.
        if (value) {
          char* s = jsc_value_to_string(value);
          text = s ? s : "";
          g_free(s);
          g_object_unref(value);
        }
        g_clear_error(&error);
        (*callback)(text);
      },
      callback);
}

TEST(BundleInWebView, PageGlobalReachesBuiltInAndDownloadedPages) {
  // The built-in table, as the program compiles it in: keys in order, Brotli streams.
  static const auto built_in_manifest = brotli(R"({"id":")" + std::string(64, 'b') + R"(","fingerprint":"x","built":5})");
  static const auto built_in_index = brotli(page("built-in"));
  // Static like the streams it points to, so the table outlives the shared assets whoever holds
  // them last.
  static const core::EmbeddedEntry table[] = {
      {"/bundle.json", built_in_manifest},
      {"/index.html", built_in_index},
  };
  auto slot = std::make_shared<bundle::Slot>();
  auto assets = std::make_shared<bundle::BundleAssets>(slot, std::make_shared<const core::EmbeddedAssets>(table));
  assets->setup();
  // The floor comes from the built-in manifest, which setup has to unpack and parse first; its
  // build number is 5.
  ASSERT_EQ(slot->floor().built, 5u);
  // The note holds text that would end an inline script early if it were put into the page
  // unescaped. Seeing it unchanged in both titles proves that it got through.
  slot->set_page_global([] {
    return std::make_shared<const std::string>(bundle::page_global_script(R"({"os":"linux","note":"</script><!--"})"));
  });

  auto key = test_support::TestKey::generate();
  // Build 9 is above the built-in floor of 5, and the id differs from the built-in one.
  auto zip = test_support::make_zip({
      {"bundle.json", R"({"id":")" + std::string(64, 'd') + R"(","fingerprint":")" + std::string(64, 'f') + R"(","built":9})"},
      {"index.html", page("downloaded")},
  });
  // The signature covers the bytes of the whole archive, so it must be made after the zip is
  // complete.
  auto downloaded = bundle::Loaded::open(zip, key.public_key_text(), key.sign(test_support::text_of(zip)));
  ASSERT_TRUE(downloaded) << downloaded.error();

  std::vector<std::string> titles;
  shell::Config config;
  config.product_name = "Pellucor bundle test";
  config.identifier = "org.pellucor.bundle-test";
  auto app = shell::Builder()
                 .assets(assets)
                 .setup([&](shell::App& app) -> std::expected<void, std::string> {
                   shell::WindowSettings settings;
                   settings.label = "main";
                   settings.url = "index.html";
                   settings.on_page_load = [&](const shell::PageLoad& load) {
                     // Loads report several events; by the finished one the script in the page has
                     // set the title.
                     if (load.event != shell::PageLoadEvent::Finished) return;
                     auto* window = app.window("main");
                     read_title(window, [&app, &titles, slot, window, &downloaded](std::string title) {
                       titles.push_back(std::move(title));
                       // This runs once per load. The first title triggers the swap to the
                       // downloaded bundle and a reload, and the second ends the main loop with
                       // code 0.
                       if (titles.size() == 1) {
                         slot->set(*downloaded);
                         window->reload();
                       } else {
                         app.exit(0);
                       }
                     });
                   };
                   auto window = app.build_window(std::move(settings));
                   if (!window) return std::unexpected(window.error());
                   return {};
                 })
                 .build(config, {});
  if (!app) GTEST_SKIP() << "no display for a web view: " << app.error();
  // If a page never reports back, the loop is ended after 60 s with code 1, which fails the check
  // on run instead of hanging the test.
  guint watchdog = g_timeout_add_seconds(
      60, [](gpointer data) -> gboolean {
        static_cast<shell::App*>(data)->exit(1);
        return G_SOURCE_REMOVE;
      },
      app->get());
  EXPECT_EQ((*app)->run(), 0);
  g_source_remove(watchdog);
  const std::string global = R"({"os":"linux","note":"</script><!--"})";
  // JSON.stringify writes no spaces and keeps the key order, so each title can be compared with
  // the original text of the global.
  EXPECT_EQ(titles, (std::vector<std::string>{"built-in:" + global, "downloaded:" + global}));
}

}  // namespace
