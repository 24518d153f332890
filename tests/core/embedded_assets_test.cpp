/*
 * Compares the asset table built into the program with the page folder in the source tree, then
 * checks which bytes, status and type a request path gets from it. Lookup in the table tolerates a
 * missing leading slash but not another case, while the serving function above it falls back to
 * index.html. Hand-made tables cover the empty case and an entry that cannot be unpacked.
 */
#include "core/embedded_assets.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "shell/app_protocol.hpp"

namespace core {
namespace {

// A file that cannot be read gives an empty vector, so the comparison with a non-empty asset then
// fails.
std::vector<std::uint8_t> file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(EmbeddedAssets, HoldEveryFileOfTheWebFolder) {
  const auto& assets = embedded_assets();
  for (const char* name : {"/index.html", "/bundle.json", "/app.js", "/style.css"}) {
    auto bytes = assets.get(name);
    ASSERT_TRUE(bytes) << name;
    EXPECT_EQ(*bytes, file_bytes(std::string(PELLUCOR_SOURCE_DIR) + "/web" + name)) << name;
  }
  EXPECT_EQ(assets.get("index.html"), assets.get("/index.html"));
  EXPECT_FALSE(assets.get("/Index.html"));
  EXPECT_FALSE(assets.get("/"));
}

TEST(EmbeddedAssets, RequestPathsFallBackToThePage) {
  const auto& assets = embedded_assets();
  auto index = *assets.get("/index.html");
  struct Case {
    const char* path;
    const char* served;  // key whose bytes are served
    const char* mime;
  };
  // The upper-case name and the thread path match no key, so both get the page with status 200
  // instead of a 404.
  const Case cases[] = {
      {"/", "/index.html", "text/html; charset=utf-8"},
      {"/index.html", "/index.html", "text/html; charset=utf-8"},
      {"index.html", "/index.html", "text/html; charset=utf-8"},
      {"/INDEX.HTML", "/index.html", "text/html; charset=utf-8"},
      {"/messages/thread/42", "/index.html", "text/html; charset=utf-8"},
      {"/app.js", "/app.js", "text/javascript; charset=utf-8"},
      {"/bundle.json", "/bundle.json", "application/json"},
  };
  for (const auto& c : cases) {
    auto response = shell::serve_app_asset(assets, c.path);
    EXPECT_EQ(response.status, 200) << c.path;
    EXPECT_EQ(shell::joined(response.pieces), *assets.get(c.served)) << c.path;
    EXPECT_EQ(response.mime, c.mime) << c.path;
  }
}

TEST(EmbeddedAssets, NothingToServeIsAnError) {
  EmbeddedAssets empty({});
  auto response = shell::serve_app_asset(empty, "/map/route");
  // With no index.html to fall back on, the request ends in a 404 whose body names the path.
  EXPECT_EQ(response.status, 404);
  EXPECT_EQ(std::string(response.body.begin(), response.body.end()), "asset not found: /map/route");
}

TEST(EmbeddedAssets, ABrokenStreamIsNoEntry) {
  static const std::uint8_t garbage[] = {0xff, 0xff, 0xff, 0x00, 0x12};
  static const EmbeddedEntry entries[] = {{"/broken.html", garbage}};
  EmbeddedAssets assets(entries);
  // The key is in the table, yet get gives no value rather than partial bytes.
  EXPECT_FALSE(assets.get("/broken.html"));
}

}  // namespace
}  // namespace core
