/*
 * Covers the string work that turns a configured base into the feed's address, and the lookup of
 * the package kind the program was installed from. A base is cleaned or refused first, and only
 * then is the template appended and the whole parsed, so a refused base gives the same message
 * from either function. The kind comes from a small file located relative to the program's path,
 * which the tests plant in a scratch folder. No feed is contacted.
 */
#include "update/feed.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <optional>

#include "answer_within_bound.hpp"
#include "scratch_dir.hpp"
#include "update/bundle_kind.hpp"

namespace {

TEST(FeedBase, CleansOrRefusesTheBase) {
  struct Case {
    std::string base;
    std::string expected;  // the cleaned base, or the error
  };
  const Case cases[] = {
      {"  https://feed.example.org//\n", "https://feed.example.org"},
      {"http://10.0.0.2:8080/root/", "http://10.0.0.2:8080/root"},
      {"ftp://feed.example.org", "update feed base URL must start with https:// or http://: \"ftp://feed.example.org\""},
      {"HTTPS://feed.example.org", "update feed base URL must start with https:// or http://: \"HTTPS://feed.example.org\""},
      {" https://feed.example.org/?a=1 ",
       "update feed base URL must not carry a query or fragment: \" https://feed.example.org/?a=1 \""},
      {"https://feed.example.org/#top\t",
       "update feed base URL must not carry a query or fragment: \"https://feed.example.org/#top\\t\""},
      {"say \"hi\"\\", "update feed base URL must start with https:// or http://: \"say \\\"hi\\\"\\\\\""},
      {std::string("x\x01", 2), "update feed base URL must start with https:// or http://: \"x\\u{1}\""},
      {std::string("https://feed.example\0@other.example/x", 37),
       "update feed base URL must not contain a NUL character: \"https://feed.example\\0@other.example/x\""},
      {std::string("https://feed.example/\0", 22),
       "update feed base URL must not contain a NUL character: \"https://feed.example/\\0\""},
  };
  for (const auto& c : cases) {
    auto base = update::feed_base(c.base);
    // One column serves both outcomes, so a base wrongly accepted shows up as a mismatch with the
    // expected error.
    EXPECT_EQ(base ? *base : base.error(), c.expected) << c.base;
  }
}

TEST(FeedUrl, AppendsTheTemplateAndChecksTheAddress) {
  auto url = update::feed_url(" https://feed.example.org/ ");
  ASSERT_TRUE(url) << url.error();
  // The placeholders are still unfilled at this stage.
  EXPECT_EQ(url->text,
            "https://feed.example.org/api/desktop/update/{{target}}/{{arch}}/{{current_version}}?bundle={{bundle_type}}");
  EXPECT_EQ(url->scheme, "https");
  // Plain http is accepted here; it is the update check that refuses it.
  EXPECT_EQ(update::feed_url("http://127.0.0.1:9")->scheme, "http");

  // Trimming touches only the ends, so the blank inside the host passes the cleaning and fails
  // when the address is parsed. Only the start of the message is compared, as the rest is the
  // parser's own reason.
  auto bad_host = update::feed_url("https://feed example.org");
  ASSERT_FALSE(bad_host);
  EXPECT_TRUE(bad_host.error().starts_with("invalid update feed base URL \"https://feed example.org\": "))
      << bad_host.error();
  EXPECT_EQ(update::feed_url("https://x.org?q").error(),
            "update feed base URL must not carry a query or fragment: \"https://x.org?q\"");
  // Read as a C string the base would lose everything after the NUL, the template included.
  EXPECT_EQ(update::feed_url(std::string("https://feed.example\0@other.example/x", 37)).error(),
            "update feed base URL must not contain a NUL character: \"https://feed.example\\0@other.example/x\"");
}

TEST(BundleKind, AnUnmarkedBuildIsUnknown) { EXPECT_EQ(update::bundle_kind(), "unknown"); }

// A package marks its kind in a file beside the program: /usr/bin/pellucor reads
// /usr/share/pellucor-desktop/package-kind.
TEST(BundleKind, ThePackageFileBesideTheProgramNamesTheKind) {
  struct Case {
    std::optional<std::string> file;  // the file's text, or no file
    std::string_view expected;
  };
  // The text has to be exactly one known kind in lower case, with or without a newline after it.
  // An empty file, capitals, two words or 4096 letters all count as unknown, just like no file.
  const Case cases[] = {
      {"deb\n", "deb"}, {"rpm", "rpm"},     {"appimage\n", "appimage"}, {std::nullopt, "unknown"},
      {"", "unknown"},   {"DEB\n", "unknown"}, {"deb rpm\n", "unknown"}, {std::string(4096, 'd'), "unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.value_or("(no file)"));
    test_support::ScratchDir root;
    if (c.file) {
      std::filesystem::create_directories((root.path() / update::kPackageKindFile).parent_path());
      // The stream is a temporary, closed at the end of this statement, so the text is in the file
      // before it is read below.
      std::ofstream(root.path() / update::kPackageKindFile) << *c.file;
    }
    // Only the path matters: neither bin nor the program exists in the scratch folder.
    EXPECT_EQ(update::kind_beside(root.path() / "bin" / "pellucor"), c.expected);
  }
}

// The file is the package's own, a regular file: whatever else is at its name (a FIFO, a folder,
// a link, even to a file naming a kind) names no kind and is never waited on.
TEST(BundleKind, OnlyARegularFileAtThePackagesNameCounts) {
  test_support::ScratchDir root;
  const std::filesystem::path file = root.path() / update::kPackageKindFile, elsewhere = root.path() / "elsewhere";
  std::filesystem::create_directories(elsewhere);
  // Holds a valid kind on purpose: if the link to it were followed, the answer would be "deb" and
  // the case would fail.
  std::ofstream(elsewhere / "kind") << "deb\n";
  ASSERT_EQ(::mkfifo((elsewhere / "fifo").c_str(), 0600), 0);

  enum class Planted { Fifo, Folder, LinkToFile, LinkToFifo };
  const std::pair<const char*, Planted> cases[] = {
      {"a FIFO", Planted::Fifo},
      {"a folder", Planted::Folder},
      {"a link to a file naming a kind", Planted::LinkToFile},
      {"a link to a FIFO", Planted::LinkToFifo},
  };
  for (auto [what, planted] : cases) {
    SCOPED_TRACE(what);
    // Clears what the last case planted. A link is removed without touching its target, so the
    // files in elsewhere last through all the cases.
    std::filesystem::remove_all(file.parent_path());
    std::filesystem::create_directories(file.parent_path());
    switch (planted) {
      case Planted::Fifo: ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); break;
      case Planted::Folder: std::filesystem::create_directories(file); break;
      case Planted::LinkToFile: std::filesystem::create_symlink(elsewhere / "kind", file); break;
      case Planted::LinkToFifo: std::filesystem::create_symlink(elsewhere / "fifo", file); break;
    }
    // Opening a FIFO for reading normally blocks until a writer comes, and none ever does here.
    // The bound turns such a wait into a failed case instead of a test run that never ends.
    const std::string answer = test_support::answer_within_bound(
        [&] { return std::string(update::kind_beside(root.path() / "bin" / "pellucor")); });
    EXPECT_EQ(answer, "unknown");
  }
}

}  // namespace
