// The names downloads are kept under, and the reservation of a file that replaces nothing.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "external/download_name.hpp"
#include "scratch_dir.hpp"

namespace external {
namespace {

TEST(DownloadName, ReducedToAPlainFileName) {
  const std::string long_stem(300, 'a');
  struct Case {
    const char* what;
    std::string suggested;
    std::string kept;
  };
  const Case cases[] = {
      {"a plain name", "report 2026.txt", "report 2026.txt"},
      {"path parts", "../../.config/autostart/evil.desktop", "evil.desktop"},
      {"backslash path parts", "..\\..\\x.sh", "x.sh"},
      {"leading dots and spaces", " ..bashrc", "bashrc"},
      {"trailing dots and spaces", "notes.txt. . ", "notes.txt"},
      {"controls and reordering marks",
       "a\nb\x7f\xe2\x80\xae"
       "txt.sh",
       "abtxt.sh"},
      {"bytes that are not UTF-8", "caf\xe9.txt", "caf\xef\xbf\xbd.txt"},
      {"nothing left", "/../ . ", std::string(kUnnamedDownload)},
      {"too long: the short extension stays", long_stem + ".txt", std::string(kMaxDownloadNameBytes - 4, 'a') + ".txt"},
      // Cut where it lands, "a.desktop" + "x…" would end in a made-up extension.
      {"too long without a short extension: no dot is left",
       std::string(kMaxDownloadNameBytes - 8, 'a') + ".desktop" + std::string(100, 'x'),
       std::string(kMaxDownloadNameBytes - 8, 'a') + "_desktop"},
      {"too long: cut between characters", std::string(kMaxDownloadNameBytes - 1, 'a') + "\xc3\xa9\xc3\xa9",
       std::string(kMaxDownloadNameBytes - 1, 'a')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(plain_file_name(c.suggested), c.kept);
  }
}

TEST(DownloadName, NumberedBeforeTheExtension) {
  EXPECT_EQ(numbered_name("a.txt", 0), "a.txt");
  EXPECT_EQ(numbered_name("a.tar.gz", 2), "a.tar (2).gz");
  EXPECT_EQ(numbered_name("README", 1), "README (1)");
}

TEST(DownloadName, ReservesAFreeNameWithoutReplacingAnything) {
  test_support::ScratchDir scratch;
  const auto folder = scratch.path();
  test_support::write_file(folder / "a.txt", "the user's own");
  test_support::write_file(folder / "a (1).txt.part", "another download's");
  std::filesystem::create_symlink(folder / "elsewhere", folder / "a (2).txt");  // leads nowhere: still taken

  auto reserved = reserve_download(folder, "a.txt");
  ASSERT_TRUE(reserved) << reserved.error();
  EXPECT_EQ(reserved->file, folder / "a (3).txt");
  EXPECT_EQ(reserved->part, folder / "a (3).txt.part");
  EXPECT_TRUE(std::filesystem::is_regular_file(reserved->file));
  EXPECT_EQ(std::filesystem::file_size(reserved->file), 0u);
  EXPECT_FALSE(std::filesystem::exists(reserved->part));
  EXPECT_FALSE(std::filesystem::exists(folder / "elsewhere"));
  EXPECT_FALSE(std::filesystem::exists(folder / "a (1).txt"));  // given back when its part name was taken
  EXPECT_EQ(test_support::read_file(folder / "a.txt"), "the user's own");

  auto next = reserve_download(folder, "a.txt");
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(next->file, folder / "a (4).txt");  // the first reservation holds its name
}

}  // namespace
}  // namespace external
