// Opening files of the host's own folders: what is planted there is never followed, and a
// FIFO never holds the caller.

#include "common/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    std::string own;        // the same through open_own, which follows links above the name only
  };
  const std::string no = std::string(kNotRegular), gone = "No such file or directory (os error 2)";
  const Case cases[] = {
      {folder / "plain", "inside", "inside", "inside"},
      {folder / "link-out", no, "outside", no},
      {folder / "link-in", no, "inside", no},
      {folder / "device", no, no, no},
      {folder / "fifo", no, no, no},
      {folder / "sub", no, no, no},
      {scratch / "linked-folder" / "secret", no, "outside", "outside"},
      {folder / "gone", gone, gone, gone},
  };
  auto outcome = [](std::expected<RegularFile, std::string> opened) {
    if (!opened) return opened.error();
    return read_whole(opened->fd.get()).value_or("unreadable");
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(open_regular_in_folder(c.path)), c.in_folder) << c.path;
    EXPECT_EQ(outcome(open_regular(c.path)), c.anywhere) << c.path;
    EXPECT_EQ(outcome(open_own(c.path)), c.own) << c.path;
  }
}

TEST(RegularFile, AppendingOpensOnlyARegularFileOrMakesOne) {
  test_support::ScratchDir scratch;
  const fs::path outside = scratch / "outside";
  test_support::write_file(outside, "outside");
  fs::create_symlink(outside, scratch / "link");
  ASSERT_EQ(::mkfifo((scratch / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((scratch / "read-fifo").c_str(), 0600), 0);
  // A FIFO with a reader would take the bytes: it is refused all the same.
  OwnedFd reader(::open((scratch / "read-fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_GE(reader.get(), 0);
  test_support::write_file(scratch / "log", "one\n");

  struct Case {
    fs::path path;
    std::string outcome;  // the file's content after appending "two\n", or the refusal
  };
  const std::string no = std::string(kNotRegular);
  const Case cases[] = {
      {scratch / "log", "one\ntwo\n"}, {scratch / "new", "two\n"}, {scratch / "link", no},
      {scratch / "fifo", no},          {scratch / "read-fifo", no},
  };
  for (const auto& c : cases) {
    auto file = open_own_for_append(c.path);
    if (!file) {
      EXPECT_EQ(file.error(), c.outcome) << c.path;
      continue;
    }
    ASSERT_EQ(::write(file->fd.get(), "two\n", 4), 4);
    EXPECT_EQ(test_support::read_file(c.path), c.outcome) << c.path;
  }
  EXPECT_EQ(test_support::read_file(outside), "outside");
}

// A bounded read takes a file of up to its bound whole and refuses a longer one; reading "if
// present" tells nothing there (a link to nothing included) from something unreadable there.
TEST(RegularFile, ReadingWholeKeepsToItsBound) {
  test_support::ScratchDir scratch;
  test_support::write_file(scratch / "ten", "0123456789");
  test_support::write_file(scratch / "empty", "");
  fs::create_symlink(scratch / "nowhere", scratch / "dangling");
  ASSERT_EQ(::mkfifo((scratch / "fifo").c_str(), 0600), 0);

  struct Case {
    fs::path path;
    std::size_t most;
    std::string outcome;  // the content, "(nothing)", or the refusal
  };
  const Case cases[] = {
      {scratch / "ten", 10, "0123456789"},
      {scratch / "ten", 9, "it is larger than 9 bytes"},
      {scratch / "ten", 0, "it is larger than 0 bytes"},
      {scratch / "empty", 0, ""},
      {scratch / "gone", 10, "(nothing)"},
      {scratch / "dangling", 10, "(nothing)"},
      {scratch / "fifo", 10, std::string(kNotRegular)},
  };
  for (const auto& c : cases) {
    auto read = read_whole_if_present(c.path, c.most);
    EXPECT_EQ(read ? read->value_or("(nothing)") : read.error(), c.outcome) << c.path << " " << c.most;
  }
}

}  // namespace
}  // namespace common
