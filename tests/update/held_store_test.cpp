/*
 * Checks the record kept beside a held installer, first as JSON text and then as files in a
 * folder. The store tests go through keep, manifest, mark_handed_over and clear on a scratch
 * folder, and look at the files themselves as well as at the returned values. Reading the record
 * has three outcomes that the tests keep apart: an error, an empty optional when nothing is held,
 * and a record. The last test forces failures by putting folders where files must go.
 */
#include "update/held_store.hpp"

#include <gtest/gtest.h>

#include "common/now_ms.hpp"
#include "scratch_dir.hpp"

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::ScratchDir;
using test_support::write_file;

namespace {

const std::vector<std::uint8_t> kInstaller = {0x7f, 'E', 'L', 'F', 1, 2, 3};

TEST(HeldManifest, WritesCompactlyAndReadsBack) {
  // The size 7 is just a number here, since no installer is involved. Key order and spelling are
  // part of the check, because the output is compared as text.
  update::HeldManifest m{"1.4.0", "c2ln", 7, 1700000000000, "https://feed.example", update::HandOver{5, update::Moment::Quit}};
  EXPECT_EQ(update::to_held_json(m),
            R"({"version":"1.4.0","signature":"c2ln","size":7,"heldAt":1700000000000,"feed":"https://feed.example","handedOver":{"at":5,"by":"quit"}})");
  EXPECT_EQ(update::parse_held(update::to_held_json(m)), m);
  // Absent optionals are written as null rather than left out, while the reader below also accepts
  // a record in which the keys are missing.
  m.feed.reset();
  m.handed_over.reset();
  EXPECT_EQ(update::to_held_json(m), R"({"version":"1.4.0","signature":"c2ln","size":7,"heldAt":1700000000000,"feed":null,"handedOver":null})");

  struct Case {
    const char* name;
    const char* text;
    const char* error;  // nullptr: reads
  };
  // The error texts are compared whole, so a change of wording in the parser shows up here. A
  // repeated key is refused rather than letting the last one win.
  const Case cases[] = {
      {"no feed, no hand-over, an extra key", R"({"version":"1","signature":"s","size":1,"heldAt":2,"x":[]})", nullptr},
      {"every moment", R"({"version":"1","signature":"s","size":1,"heldAt":2,"handedOver":{"at":1,"by":"restart"}})", nullptr},
      {"no size", R"({"version":"1","signature":"s","heldAt":2})", "missing field `size`"},
      {"unknown moment", R"({"version":"1","signature":"s","size":1,"heldAt":2,"handedOver":{"at":1,"by":"later"}})",
       "unknown variant `later`, expected one of `start`, `restart`, `quit`"},
      {"hand-over without by", R"({"version":"1","signature":"s","size":1,"heldAt":2,"handedOver":{"at":1}})",
       "missing field `by`"},
      {"key twice", R"({"version":"1","version":"2","signature":"s","size":1,"heldAt":2})", "duplicate field `version`"},
  };
  for (const auto& c : cases) {
    auto parsed = update::parse_held(c.text);
    if (!c.error) {
      // The streamed error is evaluated only if the expectation fails, so a successful parse does
      // not have its error read.
      EXPECT_TRUE(parsed) << c.name << ": " << parsed.error();
    } else {
      ASSERT_FALSE(parsed) << c.name;
      EXPECT_EQ(parsed.error(), c.error) << c.name;
    }
  }
}

TEST(HeldStore, NoFolderMeansNothingHeld) {
  ScratchDir dir;
  update::HeldStore store(dir / "update");
  auto record = store.manifest();
  ASSERT_TRUE(record);
  // The outer result succeeded and the inner optional is empty: a missing folder is not an error.
  EXPECT_FALSE(*record);
  store.clear();
  // Neither reading nor clearing may create the folder.
  EXPECT_FALSE(fs::exists(dir / "update"));
  EXPECT_EQ(store.mark_handed_over("1.0.0", std::nullopt).error(), "nothing is held on disk");
}

TEST(HeldStore, KeepWritesTheInstallerThenItsRecord) {
  ScratchDir dir;
  update::HeldStore store(dir / "update");
  // The clock is read before and after the keep, so the recorded time is checked as a range
  // instead of an exact value.
  auto before = common::now_ms();
  ASSERT_TRUE(store.keep("1.3.0", "c2ln", "https://feed.example", kInstaller));
  auto record = *store.manifest();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->version, "1.3.0");
  EXPECT_EQ(record->signature, "c2ln");
  EXPECT_EQ(record->size, kInstaller.size());
  EXPECT_GE(record->held_at, before);
  EXPECT_LE(record->held_at, common::now_ms());
  EXPECT_EQ(record->feed, "https://feed.example");
  EXPECT_FALSE(record->handed_over);
  // The installer is compared as raw bytes; its first byte, 0x7f, is not printable text.
  EXPECT_EQ(read_file(store.installer_path()), std::string(kInstaller.begin(), kInstaller.end()));
  EXPECT_FALSE(fs::exists(dir / "update" / "held.json.part"));
  EXPECT_FALSE(fs::exists(dir / "update" / "held-setup.exe.part"));

  // The hand-over is recorded only for the version on disk.
  auto unchanged = read_file(store.manifest_path());
  // The copy on disk is 1.3.0, so marking 1.2.0 must fail and leave the record file byte for byte
  // as it was.
  EXPECT_EQ(store.mark_handed_over("1.2.0", update::HandOver{9, update::Moment::Start}).error(), "the copy on disk is 1.3.0");
  EXPECT_EQ(read_file(store.manifest_path()), unchanged);
  ASSERT_TRUE(store.mark_handed_over("1.3.0", update::HandOver{9, update::Moment::Restart}));
  EXPECT_EQ((*store.manifest())->handed_over, (update::HandOver{9, update::Moment::Restart}));
  // Passing nullopt takes an earlier hand-over back.
  ASSERT_TRUE(store.mark_handed_over("1.3.0", std::nullopt));
  EXPECT_FALSE((*store.manifest())->handed_over);

  // A second keep replaces the first. The new installer is one byte against seven before, so
  // leftover bytes of the old file would show.
  ASSERT_TRUE(store.keep("1.4.0", "bmV3", std::nullopt, std::vector<std::uint8_t>{1}));
  EXPECT_EQ((*store.manifest())->version, "1.4.0");
  EXPECT_EQ((*store.manifest())->feed, std::nullopt);
  EXPECT_EQ(read_file(store.installer_path()), "\x01");
}

TEST(HeldStore, ClearRemovesOnlyTheHeldFiles) {
  ScratchDir dir;
  update::HeldStore store(dir.path());
  // The store works directly in the scratch folder, so the four names it owns lie next to a log
  // and a folder that must survive clear.
  for (auto name : {"held.json", "held.json.part", "held-setup.exe", "held-setup.exe.part", "journal.log"}) {
    write_file(dir / name, "x");
  }
  fs::create_directories(dir / "bundles");
  store.clear();
  std::set<std::string> left;
  for (auto& entry : fs::directory_iterator(dir.path())) left.insert(entry.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"bundles", "journal.log"}));
}

TEST(HeldStore, BadRecordsAndFailedKeeps) {
  ScratchDir dir;
  update::HeldStore store(dir.path());
  write_file(store.manifest_path(), "{not json");
  auto unreadable = store.manifest();
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(unreadable.error().starts_with("parse error")) << unreadable.error();
  // Marking has to read the record first and passes that reading error on unchanged.
  EXPECT_EQ(store.mark_handed_over("1.0.0", std::nullopt).error(), unreadable.error());

  // A folder where the record must go: the keep stops before writing anything.
  fs::remove(store.manifest_path());
  // The inner folder makes the obstacle non-empty, so a plain remove cannot clear it out of the
  // way.
  fs::create_directories(store.manifest_path() / "inside");
  EXPECT_EQ(store.keep("1.0.0", "s", std::nullopt, kInstaller).error(), "Is a directory (os error 21)");
  EXPECT_FALSE(fs::exists(store.installer_path()));

  // The installer cannot be written: no record is left that describes it.
  fs::remove_all(store.manifest_path());
  // An older record must exist first: otherwise the empty result at the end would not prove that
  // the failed keep removed it.
  ASSERT_TRUE(store.keep("0.9.0", "s", std::nullopt, kInstaller));
  fs::create_directories(dir / "held-setup.exe.part" / "inside");
  EXPECT_EQ(store.keep("1.0.0", "s", std::nullopt, kInstaller).error(), "Is a directory (os error 21)");
  // The record for 0.9.0 is gone too, and the store reads as holding nothing rather than as
  // damaged.
  EXPECT_FALSE(*store.manifest());
}

}  // namespace
