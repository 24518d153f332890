// Opening files of the host's own folders: what is planted there is never followed, and a
// FIFO never holds the caller.

#include "common/regular_file.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "common/files.hpp"
#include "scratch_dir.hpp"

namespace common {
namespace {

namespace fs = std::filesystem;

TEST(RegularFile, OnlyARegularFileOfTheFolderItselfOpens) {
  test_support::ScratchDir scratch;
  const fs::path folder = scratch / "folder", outside = scratch / "outside";
  fs::create_directories(folder / "sub");
  fs::create_directories(outside);
  test_support::write_file(folder / "plain", "inside");
  test_support::write_file(outside / "secret", "outside");
  fs::create_symlink(outside / "secret", folder / "link-out");
  fs::create_symlink("plain", folder / "link-in");
  fs::create_symlink("/dev/null", folder / "device");
  ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
  fs::create_symlink(outside, scratch / "linked-folder");

  struct Case {
    fs::path path;
    std::string in_folder;  // the content read, or the refusal
    std::string anywhere;   // the same through open_regular, which follows links
  };
  const std::string no = std::string(kNotRegular);
  const Case cases[] = {
      {folder / "plain", "inside", "inside"},
      {folder / "link-out", no, "outside"},
      {folder / "link-in", no, "inside"},
      {folder / "device", no, no},
      {folder / "fifo", no, no},
      {folder / "sub", no, no},
      {scratch / "linked-folder" / "secret", no, "outside"},
      {folder / "gone", "No such file or directory (os error 2)", "No such file or directory (os error 2)"},
  };
  auto outcome = [](std::expected<RegularFile, std::string> opened) {
    if (!opened) return opened.error();
    return read_whole(opened->fd.get()).value_or("unreadable");
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(open_regular_in_folder(c.path)), c.in_folder) << c.path;
    EXPECT_EQ(outcome(open_regular(c.path)), c.anywhere) << c.path;
  }
}

}  // namespace
}  // namespace common
