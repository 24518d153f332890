/*
 * Tests the file writers on a real folder: plain synced writes, writes that go through a part file
 * and a rename, and writes that refuse an existing name. Failures are provoked with links, folders
 * in the way and a size limit, and the system's error text is compared exactly.
 */
#include "common/atomic_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "file_size_limit.hpp"

namespace fs = std::filesystem;

namespace {

class AtomicFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep parallel runs apart. An earlier run may have had the same
    // id, so the folder is cleared before use.
    dir_ = fs::temp_directory_path() / ("atomic-file-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }

  fs::path dir_;
};

TEST_F(AtomicFileTest, WriteSyncedCreatesThenTruncates) {
  auto path = dir_ / "record.json";
  ASSERT_TRUE(common::write_synced(path, std::string_view("a longer first content")));
  ASSERT_TRUE(common::write_synced(path, std::string_view("short")));
  EXPECT_EQ(read(path), "short");

  ::mode_t old = ::umask(022);
  // The umask is pinned to 022 around this call, so the mode expected below does not depend on the
  // user's setting. Empty content must still create the file.
  ASSERT_TRUE(common::write_synced(dir_ / "fresh", std::string_view("")));
  ::umask(old);
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "fresh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(st.st_size, 0);
}

TEST_F(AtomicFileTest, WriteAtomicReplacesThroughPartFile) {
  auto path = dir_ / "state.json";
  ASSERT_TRUE(common::write_atomic(path, std::string_view("old")));
  ASSERT_TRUE(common::write_atomic(path, std::string_view("new")));
  EXPECT_EQ(read(path), "new");
  EXPECT_FALSE(fs::exists(dir_ / "state.json.part"));
  EXPECT_EQ(common::part_path(path), dir_ / "state.json.part");
}

TEST_F(AtomicFileTest, APartFileInTheWayIsReplacedNeverWrittenThrough) {
  auto outside = dir_ / "outside";
  ASSERT_TRUE(common::write_synced(outside, std::string_view("not ours")));
  struct Case {
    const char* name;
    const char* file;
    bool link;  // else a file left by an interrupted write
  };
  const Case cases[] = {{"a planted link", "linked.json", true}, {"a leftover", "left.json", false}};
  for (const auto& c : cases) {
    auto path = dir_ / c.file;
    if (c.link) {
      // Opening the part file without removing the link would write the record into the outside
      // file.
      fs::create_symlink(outside, common::part_path(path));
    } else {
      ASSERT_TRUE(common::write_synced(common::part_path(path), std::string_view("half a record")));
    }
    ASSERT_TRUE(common::write_atomic(path, std::string_view("record"))) << c.name;
    EXPECT_EQ(read(path), "record") << c.name;
    // A rename moves a link itself, so a part link that was kept would turn up here under the
    // final name.
    EXPECT_FALSE(fs::is_symlink(path)) << c.name;
    EXPECT_FALSE(fs::exists(common::part_path(path))) << c.name;
  }
  EXPECT_EQ(read(outside), "not ours");

  // A new file is only ever made, never opened: whatever is at the name stays as it is.
  fs::create_symlink(outside, dir_ / "link");
  for (const auto* name : {"outside", "link"}) {
    auto made = common::write_new_synced(dir_ / name, std::span<const std::uint8_t>(), 0600);
    ASSERT_FALSE(made) << name;
    EXPECT_EQ(made.error(), "File exists (os error 17)") << name;
  }
  EXPECT_EQ(read(outside), "not ours");
}

TEST_F(AtomicFileTest, FailuresGiveTheSystemTextKeepTheOldFileAndLeaveNoPartFile) {
  struct Case {
    const char* name;
    fs::path path;
    std::string expected;
    rlim_t room = 0;  // the most a file may hold, as on a full disk; 0: no limit
  };
  // A folder in the way of the rename, a missing parent folder, and a disk that fills up.
  auto blocked = dir_ / "blocked";
  // The child lets the end of the test show that the folder survived with its content.
  fs::create_directories(blocked / "child");
  auto full = dir_ / "full.json";
  ASSERT_TRUE(common::write_atomic(full, std::string_view("old")));
  Case cases[] = {
      {"rename over a folder", blocked, "Is a directory (os error 21)"},
      {"missing parent", dir_ / "missing" / "state.json", "No such file or directory (os error 2)"},
      {"full disk", full, "File too large (os error 27)", 4096},
  };
  // At 1 MiB against a limit of 4096 bytes, the write fails part-way, after some data has already
  // reached the part file.
  const std::string record(1 << 20, 'r');
  for (const auto& c : cases) {
    std::expected<void, std::string> result;
    if (c.room != 0) {
      // The limit lives only in this block, so it covers the write and not the checks that follow.
      test_support::FileSizeLimit limit(c.room);
      result = common::write_atomic(c.path, record);
    } else {
      result = common::write_atomic(c.path, record);
    }
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.expected) << c.name;
    EXPECT_FALSE(fs::exists(common::part_path(c.path))) << c.name;
  }
  EXPECT_TRUE(fs::is_directory(blocked / "child"));
  EXPECT_EQ(read(full), "old");
}

}  // namespace
