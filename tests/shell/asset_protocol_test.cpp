#include "shell/asset_protocol.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <atomic>
#include <iterator>
#include <thread>

#include <unistd.h>

#include "served_bytes.hpp"
#include "shell/mime.hpp"

namespace shell {
namespace {

namespace fs = std::filesystem;

class AssetProtocolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("asset-test-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "basemaps" / "sub");
    std::ofstream(root / "basemaps" / "region.pmtiles", std::ios::binary) << "0123456789";
    std::ofstream(root / "basemaps" / "sub" / "deep.pmtiles", std::ios::binary) << "deep";
    std::ofstream(root / "secret.txt") << "secret";
    fs::create_symlink(root / "secret.txt", root / "basemaps" / "link.pmtiles");
  }
  void TearDown() override { fs::remove_all(root); }

  SchemeResponse get(const std::string& path, const std::string& range = "") {
    SchemeRequest request;
    request.method = "GET";
    request.path = "/" + path;
    if (!range.empty()) request.headers.emplace_back("Range", range);
    return serve_scoped_file(root / "basemaps", request);
  }

  static std::string encoded(const fs::path& path) {
    std::string out;
    for (unsigned char c : path.string()) {
      if (std::isalnum(c) || c == '.' || c == '-' || c == '_') out += static_cast<char>(c);
      else {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", c);
        out += hex;
      }
    }
    return out;
  }

  // The bytes of the file that the response serves.
  static std::string served(const SchemeResponse& r) { return r.file ? test_support::served_bytes(r) : ""; }
  static std::string header(const SchemeResponse& r, const std::string& name) {
    for (const auto& [k, v] : r.headers) {
      if (k == name) return v;
    }
    return "";
  }

  fs::path root;
};

TEST_F(AssetProtocolTest, ServesFilesOfTheFolderOnly) {
  auto whole = get(encoded(root / "basemaps" / "region.pmtiles"));
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(served(whole), "0123456789");
  EXPECT_EQ(get(encoded(root / "basemaps" / "sub" / "deep.pmtiles")).status, 200);

  for (const auto& outside : {root / "secret.txt", root / "basemaps" / ".." / "secret.txt", root / "basemaps" / "link.pmtiles",
                              fs::path("/etc/passwd"), root / "basemaps"}) {
    EXPECT_EQ(get(encoded(outside)).status, 403) << outside;
  }
  EXPECT_EQ(get(encoded(root / "basemaps" / "missing.pmtiles")).status, 403);
}

TEST_F(AssetProtocolTest, AnswersByteRanges) {
  const std::string file = encoded(root / "basemaps" / "region.pmtiles");
  struct Case {
    const char* range;
    int status;
    const char* body;
    const char* content_range;
  };
  const Case cases[] = {
      {"bytes=0-3", 206, "0123", "bytes 0-3/10"},
      {"bytes=7-", 206, "789", "bytes 7-9/10"},
      {"bytes=-2", 206, "89", "bytes 8-9/10"},
      {"bytes=5-100", 206, "56789", "bytes 5-9/10"},
      {"bytes=2-4, 6-7", 206, "234", "bytes 2-4/10"},
      {"bytes=10-", 416, "", "bytes */10"},
      {"bytes=-0", 416, "", "bytes */10"},
      {"items=0-1", 200, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    auto response = get(file, c.range);
    EXPECT_EQ(response.status, c.status);
    if (c.status == 206) {
      EXPECT_EQ(served(response), c.body);
    }
    EXPECT_EQ(header(response, "Content-Range"), c.content_range);
    EXPECT_EQ(header(response, "Access-Control-Allow-Origin"), "pellucor://localhost");
  }
}

// Another process swaps the region for a link to an outside file and back while the page asks
// for it: whatever each answer is, it never holds the outside file.
TEST_F(AssetProtocolTest, ARegionSwappedForALinkNeverServesItsTarget) {
  const fs::path region = root / "basemaps" / "region.pmtiles";
  const fs::path as_file = root / "basemaps" / "region.file";
  const fs::path as_link = root / "basemaps" / "region.link";
  std::ofstream(as_file, std::ios::binary) << "0123456789";
  fs::create_symlink(root / "secret.txt", as_link);
  std::atomic<bool> done{false};
  std::thread swapper([&] {
    for (int i = 0; !done.load(); ++i) {
      fs::copy(i % 2 ? as_file : as_link, root / "basemaps" / "next", fs::copy_options::copy_symlinks);
      fs::rename(root / "basemaps" / "next", region);
    }
  });
  int served_region = 0;
  for (int i = 0; i < 3000; ++i) {
    const auto response = get(encoded(region));
    if (response.status != 200) continue;
    const std::string bytes = served(response);
    ASSERT_NE(bytes, "secret") << "round " << i;
    EXPECT_EQ(bytes, "0123456789");
    ++served_region;
  }
  done = true;
  swapper.join();
  EXPECT_GT(served_region, 0);
}

TEST(Mime, TypesThatPagesNeed) {
  const std::pair<const char*, const char*> cases[] = {
      {"/a/app.JS", "text/javascript; charset=utf-8"}, {"/w.mjs", "text/javascript; charset=utf-8"},
      {"/db.wasm", "application/wasm"},                {"/f.woff2", "font/woff2"},
      {"/f.ttf", "font/ttf"},                          {"/x.svg", "image/svg+xml"},
      {"/m.webmanifest", "application/manifest+json"}, {"/noext", "application/octet-stream"},
      {"/dir.v2/file", "application/octet-stream"},
  };
  for (auto [path, type] : cases) EXPECT_EQ(mime_for_path(path), type) << path;
}

}  // namespace
}  // namespace shell
