/*
 * Serves map region files out of a scratch folder through serve_scoped_file and checks what is let
 * out, what is refused and how byte ranges are cut. Each request carries a whole file path,
 * percent-encoded into the URL path, and the folder it must stay in is passed beside it. A served
 * answer holds an open file that the tests read back, while a refusal holds its text in the body.
 * A last test covers the content types chosen by file name.
 */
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

// A region's 127-byte header: "PMTiles", version 3, the rest left zero.
const std::string kHeader = std::string("PMTiles\x03", 8) + std::string(119, '\0');

// Each test starts from a fresh folder named by process id. The region is 127 header bytes and 10
// digits, 137 in all, which the range cases count on.
class AssetProtocolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("asset-test-" + std::to_string(::getpid()));
    // Leftovers of an earlier run have to go first, since creating the link fails when its name is
    // taken.
    fs::remove_all(root);
    fs::create_directories(root / "basemaps" / "sub");
    write(root / "basemaps" / "region.pmtiles", kHeader + "0123456789");
    // The outside file has a valid region header too, so only its place can get it refused, not
    // its content.
    write(root / "secret.txt", kHeader + "secret");
    fs::create_symlink(root / "secret.txt", root / "basemaps" / "link.pmtiles");
  }
  void TearDown() override { fs::remove_all(root); }

  // The stream is a temporary, closed at the end of the statement, so the bytes are in the file
  // before a request reads it.
  static void write(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

  // An empty range sends no Range header, and an empty folder means the fixture's own basemaps.
  SchemeResponse get(const std::string& path, const std::string& range = "", const fs::path& folder = {}) {
    SchemeRequest request;
    request.method = "GET";
    request.path = "/" + path;
    if (!range.empty()) request.headers.emplace_back("Range", range);
    return serve_scoped_file(folder.empty() ? root / "basemaps" : folder, request);
  }

  // Slashes are encoded as well, so /tmp/a becomes %2Ftmp%2Fa and the path travels as one segment.
  // Reading the bytes as unsigned keeps those above 127 valid for isalnum and at two hex digits.
  static std::string encoded(const fs::path& path) {
    std::string out;
    for (unsigned char c : path.string()) {
      if (std::isalnum(c) || c == '.' || c == '-' || c == '_') out += static_cast<char>(c);
      else {
        // Room for the percent sign, two digits and the closing NUL.
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", c);
        out += hex;
      }
    }
    return out;
  }

  // The bytes of the file that the response serves.
  static std::string served(const SchemeResponse& r) { return r.file ? test_support::served_bytes(r) : ""; }
  // An absent header reads as "", which is how the range cases say that none is expected.
  static std::string header(const SchemeResponse& r, const std::string& name) {
    for (const auto& [k, v] : r.headers) {
      if (k == name) return v;
    }
    return "";
  }

  fs::path root;
};

// Only what the region list lists: files named *.pmtiles directly in the folder, not links,
// with a region header. The rest is refused with 403 (not a region's path) or 404 (no region
// under that name).
TEST_F(AssetProtocolTest, ServesTheRegionFilesOnly) {
  const fs::path folder = root / "basemaps";
  write(folder / "sub" / "deep.pmtiles", kHeader + "deep");
  write(folder / "notes.txt", kHeader + "notes");
  write(folder / "Upper.PMTILES", kHeader + "upper");
  write(folder / "version2.pmtiles", std::string("PMTiles\x02", 8) + std::string(119, '\0'));
  write(folder / "short.pmtiles", "PMTiles\x03");
  fs::create_directory(folder / "folder.pmtiles");
  fs::create_symlink(folder / "region.pmtiles", folder / "inside-link.pmtiles");
  struct Case {
    fs::path path;
    int status;
    std::string body;
  };
  // Dots are resolved before the folder check, so sub/../region.pmtiles is served and
  // ../secret.txt is not. A link gets 404 even when it leads to a region that is itself served.
  const Case cases[] = {
      {folder / "region.pmtiles", 200, kHeader + "0123456789"},
      {folder / "Upper.PMTILES", 200, kHeader + "upper"},
      {folder / "sub" / ".." / "region.pmtiles", 200, kHeader + "0123456789"},
      {folder / "sub" / "deep.pmtiles", 403, std::string(kNotAllowed)},
      {folder / "notes.txt", 403, std::string(kNotAllowed)},
      {folder / "sub", 403, std::string(kNotAllowed)},
      {folder, 403, std::string(kNotAllowed)},
      {root / "secret.txt", 403, std::string(kNotAllowed)},
      {folder / ".." / "secret.txt", 403, std::string(kNotAllowed)},
      {fs::path("/etc/passwd"), 403, std::string(kNotAllowed)},
      {fs::path("basemaps/region.pmtiles"), 403, std::string(kNotAllowed)},
      {folder / "link.pmtiles", 404, std::string(kNoRegion)},
      {folder / "inside-link.pmtiles", 404, std::string(kNoRegion)},
      {folder / "missing.pmtiles", 404, std::string(kNoRegion)},
      {folder / "version2.pmtiles", 404, std::string(kNoRegion)},
      {folder / "short.pmtiles", 404, std::string(kNoRegion)},
      {folder / "folder.pmtiles", 404, std::string(kNoRegion)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto response = get(encoded(c.path));
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(c.status == 200 ? served(response) : std::string(response.body.begin(), response.body.end()), c.body);
  }
  // A NUL byte cut off by the system would open "region" ("region.pmtiles" stays refused too).
  fs::copy_file(folder / "region.pmtiles", folder / "region");
  EXPECT_EQ(get(encoded(folder) + "%2Fregion%00.pmtiles").status, 403);
}

// A region folder that is itself a link (the regions kept on another disk) is served, through
// the link and through the folder it leads to.
TEST_F(AssetProtocolTest, ARegionFolderThatIsALinkIsServed) {
  fs::create_directories(root / "other-disk");
  write(root / "other-disk" / "far.pmtiles", kHeader + "far");
  fs::create_directories(root / "data");
  fs::create_directory_symlink(root / "other-disk", root / "data" / "basemaps");
  for (const auto& path : {root / "data" / "basemaps" / "far.pmtiles", root / "other-disk" / "far.pmtiles"}) {
    SCOPED_TRACE(path);
    // The folder is passed as the link in both rounds, so the second path matches it only once the
    // link is resolved.
    auto response = get(encoded(path), "", root / "data" / "basemaps");
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(served(response), kHeader + "far");
  }
}

TEST_F(AssetProtocolTest, AnswersByteRanges) {
  const std::string file = encoded(root / "basemaps" / "region.pmtiles");
  struct Case {
    const char* range;
    int status;
    const char* body;
    const char* content_range;
  };
  // Offsets count from the start of the file, header included: 127-130 are the first four digits,
  // and -2 is 137 - 2 = 135 up to 136. An end past the file is cut to 136, and of several ranges
  // the first is answered. A start at 137 has no byte to give, hence 416, and an unknown unit is
  // ignored.
  const Case cases[] = {
      {"bytes=127-130", 206, "0123", "bytes 127-130/137"},
      {"bytes=134-", 206, "789", "bytes 134-136/137"},
      {"bytes=-2", 206, "89", "bytes 135-136/137"},
      {"bytes=132-1000", 206, "56789", "bytes 132-136/137"},
      {"bytes=129-131, 133-134", 206, "234", "bytes 129-131/137"},
      {"bytes=137-", 416, "", "bytes */137"},
      {"bytes=-0", 416, "", "bytes */137"},
      {"items=0-1", 200, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    auto response = get(file, c.range);
    EXPECT_EQ(response.status, c.status);
    // The 200 row answers with the whole file, so its empty body text is not compared.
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
  write(as_file, kHeader + "0123456789");
  fs::create_symlink(root / "secret.txt", as_link);
  std::atomic<bool> done{false};
  std::thread swapper([&] {
    for (int i = 0; !done.load(); ++i) {
      // copy_symlinks copies the link itself, not the file it leads to. Even rounds put the link
      // in place and odd ones the file.
      fs::copy(i % 2 ? as_file : as_link, root / "basemaps" / "next", fs::copy_options::copy_symlinks);
      // Renaming over the region replaces it in one step, so its name never goes missing between
      // swaps.
      fs::rename(root / "basemaps" / "next", region);
    }
  });
  int served_region = 0;
  for (int i = 0; i < 3000; ++i) {
    const auto response = get(encoded(region));
    if (response.status != 200) continue;
    const std::string bytes = served(response);
    ASSERT_NE(bytes, kHeader + "secret") << "round " << i;
    EXPECT_EQ(bytes, kHeader + "0123456789");
    ++served_region;
  }
  // The swapper loops until this is set, so joining first would wait forever.
  done = true;
  swapper.join();
  // Without a single served round the checks above would have passed without testing anything.
  EXPECT_GT(served_region, 0);
}

TEST(Mime, TypesThatPagesNeed) {
  // The extension is matched in any case and taken from the last segment only: the dot in
  // /dir.v2/file belongs to a folder, so the file gets the general type.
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
