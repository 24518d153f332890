/*
 * Runs the bundle store against a real scratch folder that holds state.json and the zip archives
 * beside it, with a journal in the parent folder. Tests lay out files by hand or through the
 * store, then read, write or sweep, and compare the names and bytes left on disk with the notes in
 * the journal. Trouble with the record ends up as a journal note, while save_archive and
 * archive_path return their error to the caller.
 */
#include "bundle/store.hpp"

#include <set>

#include <gtest/gtest.h>

#include "bundle/transitions.hpp"
#include "journal/journal.hpp"
#include "scratch_dir.hpp"

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::ScratchDir;
using test_support::write_file;

namespace {

// The values follow the member order of Record: id, fingerprint, built, signature, size, notes,
// feed, confirmed, tries. A member added in the middle would shift them.
bundle::Record record(char fill) {
  return bundle::Record{std::string(64, fill), std::string(64, 'f'), 100, "sig", 3, std::nullopt, "", true, 0};
}

// Reads through a second Journal on the same folder, so it sees what the first one left there.
// Taking also empties the journal: a later call returns only notes made since.
std::vector<std::string> journal_texts(const fs::path& held_folder) {
  std::vector<std::string> texts;
  for (auto& entry : journal::Journal(held_folder).take()) texts.push_back(entry["text"]);
  return texts;
}

// Collects into a set because directory iteration has no fixed order. Subfolders are named but not
// entered, and a missing folder throws.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

class BundleStoreTest : public ::testing::Test {
 protected:
  // GoogleTest allows one stderr capture at a time, so each SetUp needs the matching call in
  // TearDown, which also throws the captured text away.
  void SetUp() override { ::testing::internal::CaptureStderr(); }
  void TearDown() override { ::testing::internal::GetCapturedStderr(); }

  // Must stay the first member: the paths, the store and the journal are built from it in this
  // order, and it is destroyed after them.
  ScratchDir dir_;
  fs::path held_folder_ = dir_ / "update";
  fs::path folder_ = held_folder_ / "bundles";
  bundle::BundleStore store_{folder_};
  journal::Journal journal_{held_folder_};
};

TEST_F(BundleStoreTest, WritesThenReadsTheRecord) {
  // A store with no record yet gives an empty state, not an error.
  EXPECT_EQ(store_.state(), bundle::BundleState{});
  bundle::BundleState state;
  state.current = record('a');
  state.waiting = bundle::BuiltIn{};
  bundle::write_state(store_, journal_, state);
  EXPECT_EQ(store_.state(), state);
  EXPECT_EQ(read_file(folder_ / "state.json"), bundle::to_state_json(state));
  EXPECT_EQ(names_in(folder_), std::set<std::string>{"state.json"});
  EXPECT_TRUE(journal_texts(held_folder_).empty());
}

TEST_F(BundleStoreTest, UnreadableRecordEmptiesTheFolderWithANote) {
  fs::create_directories(folder_ / "sub");
  // The record lacks its size, so it cannot be parsed. Without it nothing tells which archives are
  // wanted, so the files go, but the subfolder stays.
  write_file(folder_ / "state.json", R"({"current":{"id":"x","fingerprint":"f","built":1,"signature":"s"}})");
  write_file(folder_ / (std::string(64, 'a') + ".zip"), "zip");
  EXPECT_EQ(bundle::read_state(store_, journal_), bundle::BundleState{});
  EXPECT_EQ(names_in(folder_), std::set<std::string>{"sub"});
  EXPECT_EQ(journal_texts(held_folder_),
            std::vector<std::string>{"removed every downloaded bundle: their record could not be read (missing field `size`)"});

  // The byte 0xff never occurs in UTF-8, so this record fails as text. One note is expected
  // because the earlier one was already taken.
  write_file(folder_ / "state.json", "{\"failed\":[\"\xff\"]}");
  EXPECT_EQ(bundle::read_state(store_, journal_), bundle::BundleState{});
  EXPECT_FALSE(fs::exists(folder_ / "state.json"));
  EXPECT_EQ(journal_texts(held_folder_).size(), 1u);
}

TEST_F(BundleStoreTest, SweepKeepsOnlyWhatTheRecordNames) {
  fs::create_directories(folder_ / "sub");
  // Only a, b and c are in a slot of the state. The archive of d goes although the id is listed as
  // failed, and x goes because nothing names it; half-written files and strangers go too.
  for (char fill : std::string("abcdx")) write_file(folder_ / (std::string(64, fill) + ".zip"), "zip");
  write_file(folder_ / "state.json", "{}");
  write_file(folder_ / "state.json.part", "half");
  write_file(folder_ / (std::string(64, 'a') + ".zip.part"), "half");
  write_file(folder_ / "notes.txt", "?");
  bundle::BundleState state;
  state.current = record('a');
  state.previous = record('b');
  state.waiting = record('c');
  state.failed = {std::string(64, 'd')};
  store_.sweep(state);
  EXPECT_EQ(names_in(folder_), (std::set<std::string>{"state.json", "sub", std::string(64, 'a') + ".zip",
                                                      std::string(64, 'b') + ".zip", std::string(64, 'c') + ".zip"}));

  // Going back to the built-in bundle leaves nothing but the record.
  fs::remove(folder_ / "sub");
  state.waiting = bundle::BuiltIn{};
  // Promoting the built-in bundle clears current and previous, so no archive is named any more.
  bundle::promote(state);
  store_.sweep(state);
  EXPECT_EQ(names_in(folder_), std::set<std::string>{"state.json"});
}

TEST_F(BundleStoreTest, IdsFromTheRecordNeverBecomePaths) {
  fs::create_directories(folder_);
  write_file(dir_ / "outside.zip", "not ours");
  write_file(held_folder_ / "held.json", "{}");
  // With ".zip" added, this id would lead from the bundles folder up to outside.zip. Reading
  // accepts it; the check comes when a path is made from the id.
  write_file(folder_ / "state.json",
             R"({"current":{"id":"../../outside","fingerprint":"f","built":1,"signature":"s","size":1},"failed":["../held"]})");
  auto state = bundle::read_state(store_, journal_);
  ASSERT_TRUE(state.current);
  EXPECT_EQ(store_.archive_path(state.current->id).error(), "not a bundle id: ../../outside");
  store_.sweep(state);
  // Moves the bad id from current into the failed list, so the second sweep meets it there.
  bundle::abandon(state);
  store_.sweep(state);
  EXPECT_EQ(read_file(dir_ / "outside.zip"), "not ours");
  EXPECT_TRUE(fs::exists(held_folder_ / "held.json"));

  std::vector<std::uint8_t> bytes = {1, 2, 3};
  EXPECT_EQ(store_.save_archive("../evil", bytes).error(), "not a bundle id: ../evil");
  EXPECT_EQ(store_.save_archive(std::string(64, 'A'), bytes).error(), "not a bundle id: " + std::string(64, 'A'));
  EXPECT_FALSE(fs::exists(held_folder_ / "evil.zip"));
  EXPECT_FALSE(fs::exists(held_folder_ / "evil.zip.part"));
}

TEST_F(BundleStoreTest, SaveArchiveCreatesTheFolder) {
  std::vector<std::uint8_t> bytes = {'P', 'K', 3, 4};
  ASSERT_TRUE(store_.save_archive(std::string(64, 'a'), bytes));
  auto path = *store_.archive_path(std::string(64, 'a'));
  EXPECT_EQ(path, folder_ / (std::string(64, 'a') + ".zip"));
  EXPECT_EQ(read_file(path), std::string("PK\x03\x04"));
  // A single name means that no part file is left beside the archive.
  EXPECT_EQ(names_in(folder_).size(), 1u);
}

TEST_F(BundleStoreTest, FailedWriteIsNotedAndKeepsTheOldRecord) {
  bundle::BundleState old_state;
  old_state.current = record('a');
  bundle::write_state(store_, journal_, old_state);
  // A folder with something in it sits where the part file has to go, so the write fails before
  // state.json is touched.
  fs::create_directories(folder_ / "state.json.part" / "blocker");
  bundle::BundleState next;
  next.current = record('b');
  bundle::write_state(store_, journal_, next);
  EXPECT_EQ(store_.state(), old_state);
  EXPECT_EQ(journal_texts(held_folder_), std::vector<std::string>{"could not record the bundles on disk: Is a directory (os error 21)"});

  std::vector<std::uint8_t> bytes = {1};
  fs::create_directories(folder_ / (std::string(64, 'c') + ".zip.part") / "blocker");
  EXPECT_EQ(store_.save_archive(std::string(64, 'c'), bytes).error(), "Is a directory (os error 21)");
}

}  // namespace
