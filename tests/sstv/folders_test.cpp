// The SSTV folders' name and address rules, as tables.

#include "sstv/folders.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace sstv {
namespace {

// Checks three conversions under one root: a file name to a path in a folder, an address to a
// path, and a path back to an address. Each table pairs an input with its expected result, where
// nullopt means refused. Paths are compared as text, and the tests create nothing under this root.
const std::filesystem::path kRoot = "/data/app";

TEST(Folders, FileNamesInAFolder) {
  struct Case {
    std::string name;
    std::optional<std::string> path;
  };
  // Names are taken as they are: spaces are not trimmed, and "..png" is an ordinary name because
  // just the exact "." and ".." are refused. Both kinds of slash, a colon and a NUL byte are
  // refused. The NUL case gives its length of 3, since a plain literal would end at the NUL and
  // test "a" instead.
  const Case cases[] = {
      {"a.png", "/data/app/sstv/a.png"},
      {"..png", "/data/app/sstv/..png"},
      {" a b.png ", "/data/app/sstv/ a b.png "},
      {"1000-robot-36.wav", "/data/app/sstv/1000-robot-36.wav"},
      {"", std::nullopt},
      {".", std::nullopt},
      {"..", std::nullopt},
      {"a/b", std::nullopt},
      {"a\\b", std::nullopt},
      {"c:x", std::nullopt},
      {std::string("a\0b", 3), std::nullopt},
  };
  for (const auto& c : cases) {
    auto path = Folders::path(kRoot, Folder::Pictures, c.name);
    // The path is turned into an optional string so that a refusal and a result can be compared in
    // one check.
    EXPECT_EQ(path ? std::optional(path->string()) : std::nullopt, c.path) << '"' << c.name << '"';
  }
  // The folder on disk and the word in an address differ: "live" stands for sstv-live, and
  // "pictures" for plain sstv.
  EXPECT_EQ(Folders::folder(kRoot, Folder::Live), "/data/app/sstv-live");
  EXPECT_EQ(Folders::folder(kRoot, Folder::Send), "/data/app/sstv-send");
  EXPECT_EQ(Folders::folder(kRoot, Folder::Picked), "/data/app/sstv-picked");
  EXPECT_EQ(Folders::folder(kRoot, Folder::Export), "/data/app/sstv-export");
}

TEST(Folders, AddressesToFiles) {
  struct Case {
    std::string address;
    std::optional<std::string> path;
  };
  // The scheme and host may be left out and leading slashes do not count, but another host is
  // refused. The query or fragment is cut at whichever sign comes first. Percent escapes are
  // decoded before the name rules apply, so a%2Fb.png becomes a/b.png and is refused, as is
  // %2e%2e. A plus sign stays a plus sign, broken escapes such as %4. and bytes that are not UTF-8
  // are refused, and the folder word has to match in case.
  const Case cases[] = {
      {"sstv://localhost/live/sstv-live-3.png", "/data/app/sstv-live/sstv-live-3.png"},
      {"/live/sstv-live-3.png", "/data/app/sstv-live/sstv-live-3.png"},
      {"live/sstv-live-3.png", "/data/app/sstv-live/sstv-live-3.png"},
      {"///live/sstv-live-3.png", "/data/app/sstv-live/sstv-live-3.png"},
      {"sstv://localhost/live/sstv-live-3.png?t=5#x", "/data/app/sstv-live/sstv-live-3.png"},
      {"sstv://localhost/live/sstv-live-3.png#x?t=5", "/data/app/sstv-live/sstv-live-3.png"},
      {"sstv://localhost/pictures/a%20b.png", "/data/app/sstv/a b.png"},
      {"sstv://localhost/pictures/a+b.png", "/data/app/sstv/a+b.png"},
      {"sstv://localhost/pictures/%C3%A9t%c3%a9.png", "/data/app/sstv/été.png"},
      {"sstv://localhost/send/picture-5.png", "/data/app/sstv-send/picture-5.png"},
      {"sstv://localhost/picked/photo.jpg", "/data/app/sstv-picked/photo.jpg"},
      {"sstv://localhost/export/x.wav", "/data/app/sstv-export/x.wav"},
      {"sstv://localhost/Pictures/a.png", std::nullopt},
      {"sstv://localhost/pictures", std::nullopt},
      {"sstv://localhost/pictures/", std::nullopt},
      {"sstv://localhost/pictures/?x", std::nullopt},
      {"sstv://localhost/pictures/a%2Fb.png", std::nullopt},
      {"sstv://localhost/pictures/..%2F..%2Fkey.plain", std::nullopt},
      {"sstv://localhost/pictures/%2e%2e", std::nullopt},
      {"sstv://localhost/pictures/a%4.png", std::nullopt},
      {"sstv://localhost/pictures/a%", std::nullopt},
      {"sstv://localhost/pictures/a%zz.png", std::nullopt},
      {"sstv://localhost/pictures/%ff.png", std::nullopt},
      {"sstv://localhost/pictures/sub/a.png", std::nullopt},
      {"sstv://localhost/etc/passwd", std::nullopt},
      {"sstv://otherhost/pictures/a.png", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto path = Folders::resolve(kRoot, c.address);
    EXPECT_EQ(path ? std::optional(path->string()) : std::nullopt, c.path) << c.address;
  }
}

TEST(Folders, AddressesOfFiles) {
  struct Case {
    std::string path;
    std::optional<std::string> address;
  };
  // A path has an address when its file lies directly in one of the known folders, so a subfolder,
  // the folder itself and another root give none. The space in "a b.png" is not escaped in the
  // result. \xff ends at the dot, giving a single byte that is not valid UTF-8.
  const Case cases[] = {
      {"/data/app/sstv-send/picture-5.png", "sstv://localhost/send/picture-5.png"},
      {"/data/app/sstv/1000-robot-36.png", "sstv://localhost/pictures/1000-robot-36.png"},
      {"/data/app/sstv-live/sstv-live-0.png", "sstv://localhost/live/sstv-live-0.png"},
      {"/data/app/sstv/a b.png", "sstv://localhost/pictures/a b.png"},
      {"/data/app/sstv/sub/x.png", std::nullopt},
      {"/data/app/other/x.png", std::nullopt},
      {"/data/app/sstv", std::nullopt},
      {"/data/app/sstv/\xff.png", std::nullopt},
      {"/elsewhere/sstv/x.png", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(Folders::url_of(kRoot, c.path), c.address) << c.path;
}

}  // namespace
}  // namespace sstv
