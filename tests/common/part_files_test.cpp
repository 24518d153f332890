/*
 * Removes leftover part files from a folder under a data folder and checks what is gone. One
 * folder gets regular files, a link and a directory; a second path leads through a link to a
 * folder outside. After three removal calls each entry is compared with its expected fate, and the
 * outside folder must be unchanged.
 */
#include "common/part_files.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "scratch_dir.hpp"

namespace fs = std::filesystem;

namespace {

TEST(PartFiles, OnlyRegularFilesOfTheNamesGivenGoAndNoLinkIsFollowed) {
  test_support::ScratchDir dir;
  const fs::path outside = dir / "outside";
  fs::create_directories(outside / "folder");
  test_support::write_file(outside / "left.part", "not the host's");
  fs::create_directories(dir / "data" / "own");
  fs::create_symlink(outside, dir / "data" / "linked");
  fs::create_symlink(dir / "data", dir / "data-link");

  struct Case {
    const char* name;
    enum { File, Link, Folder } kind;
    bool removed;
  };
  // The host's names are those ending in ".part"; everything else is someone else's.
  const Case cases[] = {
      {"left.part", Case::File, true},
      {"left.zip.part", Case::File, true},
      {"left.part.txt", Case::File, false},
      {"linked.part", Case::Link, false},
      {"folder.part", Case::Folder, false},
  };
  for (const auto& c : cases) {
    const fs::path at = dir / "data" / "own" / c.name;
    if (c.kind == Case::File) test_support::write_file(at, "half");
    // The target is a real file outside, so a removal that followed the link would show in the
    // content check at the end.
    if (c.kind == Case::Link) fs::create_symlink(outside / "left.part", at);
    if (c.kind == Case::Folder) fs::create_directories(at);
  }
  const auto ours = [](std::string_view name) { return name.ends_with(".part"); };
  // The data folder may itself be a link; a folder inside it that is a link is not followed.
  common::remove_part_files(dir / "data-link", "own", ours);
  // outside/left.part has a matching name, so only the refusal to go through the link keeps it.
  common::remove_part_files(dir / "data", "linked", ours);
  // A folder that does not exist is no failure: nothing may be thrown.
  common::remove_part_files(dir / "data", "missing/own", ours);

  for (const auto& c : cases) {
    // symlink_status looks at the link itself, so linked.part counts as present whatever became of
    // its target.
    EXPECT_EQ(fs::exists(fs::symlink_status(dir / "data" / "own" / c.name)), !c.removed) << c.name;
  }
  EXPECT_EQ(test_support::read_file(outside / "left.part"), "not the host's");
  EXPECT_TRUE(fs::is_directory(outside / "folder"));
}

}  // namespace
