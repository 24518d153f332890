// Removing received files: by name, and the sweep of everything older than ten minutes.

#include "sstv/files.hpp"

#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "scratch_dir.hpp"

namespace sstv {
namespace {

namespace fs = std::filesystem;

// Runs the sweep and the deletion by name on real files in a scratch folder, then compares what is
// left with what should be. The names come back as a set, so the order in which the directory
// lists them does not matter. The sweep takes the current time as an argument, which lets the
// tests fix every age exactly.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

TEST(Files, TheSweepRemovesWhatIsTenMinutesOldUnlessKept) {
  test_support::ScratchDir dir;
  const fs::path pictures = dir / "sstv";
  // Its number makes it old enough to go, yet it has to stay: the sweep leaves folders alone.
  fs::create_directories(pictures / "1000-sub-folder");
  struct Case {
    std::string name;
    bool stays;
  };
  // Ten minutes are 600000 ms, so 100000 is the newest number that goes: 700000 - 100000 = 600000,
  // while 100001 gives 599999 and stays.
  const double now = 700000;
  // A file stays when its number shows it to be younger than the limit, so names whose number is
  // missing or unusable go. 1e5 reads as 100000 and is swept; a number in the future gives a
  // negative age and stays.
  const Case cases[] = {
      {"100000-robot-36.png", false},       // exactly ten minutes old
      {"100001-robot-36.png", true},        // a millisecond younger
      {"100000.5-x.png", true},             // fractions count
      {"100001-robot-36.png.part", true},   // temporary files by the same rule
      {"99999-robot-36.wav", false},
      {"650000-robot-36.wav", true},
      {"800000-from-the-future.png", true},
      {"1e5-exponent.png", false},
      {"+100001-signed.png", true},
      {"picture.png", false},               // no number
      {"-5.png", false},                    // an empty number
      {"nan-x.png", false},                 // a difference that is not a number
      {"kept-by-name.png", true},
      {"1-kept-too.png", true},
  };
  for (const auto& c : cases) test_support::write_file(pictures / c.name, "x");
  // The link is missing from the expected names while its target is kept, so the link itself has
  // to be removed and not the file it points to.
  fs::create_symlink(pictures / "1-kept-too.png", pictures / "1-link.png");
  fs::create_directories(dir / "sstv-live");
  test_support::write_file(dir / "sstv-live" / "1-old.png", "x");

  sweep(dir.path(), {"kept-by-name.png", "1-kept-too.png"}, now);

  std::set<std::string> expected = {"1000-sub-folder"};
  for (const auto& c : cases) {
    if (c.stays) expected.insert(c.name);
  }
  EXPECT_EQ(names_in(pictures), expected);
  EXPECT_TRUE(fs::exists(dir / "sstv-live" / "1-old.png")) << "only the pictures folder is swept";
}

TEST(Files, TheSweepOfAMissingFolderDoesNothing) {
  test_support::ScratchDir dir;
  sweep(dir.path(), {}, 1e12);
  EXPECT_FALSE(fs::exists(dir / "sstv"));
}

TEST(Files, DeletingByName) {
  test_support::ScratchDir dir;
  fs::create_directories(dir / "sstv" / "a");
  test_support::write_file(dir / "sstv" / "present.png", "x");
  test_support::write_file(dir / "sstv" / "a" / "b.png", "x");
  test_support::write_file(dir / "sstv" / "kept.png", "x");
  // Just the first entry names a plain file directly in the folder. A name with a separator, a
  // missing file, a folder and the parent are passed over without an error.
  delete_files(dir.path(), {"present.png", "a/b.png", "missing.png", "a", ".."});
  EXPECT_EQ(names_in(dir / "sstv"), (std::set<std::string>{"a", "kept.png"}));
  EXPECT_TRUE(fs::exists(dir / "sstv" / "a" / "b.png"));
}

}  // namespace
}  // namespace sstv
