/*
 * Checks what the commands report from an UpdateManager: the description of the ready installer,
 * and the journal, which is emptied as it is handed over. The first test sets the ready slot
 * directly under the manager's lock; the second writes the journal files before the manager is
 * made.
 */
#include "update/manager.hpp"

#include <gtest/gtest.h>

#include "journal/journal.hpp"
#include "scratch_dir.hpp"
#include "update/commands.hpp"

namespace {

// The raw feed answer is kept beside the parsed fields, because the date is looked up in it.
update::UpdateRecord record(nlohmann::json raw, std::optional<std::string> notes) {
  return {"1.17.0", "1.16.2", std::move(notes), std::move(raw), "c2ln", "https://feed.example.org/setup"};
}

TEST(UpdateManager, UpdateHeldDescribesTheReadyInstaller) {
  update::UpdateManager manager("/nowhere");
  EXPECT_EQ(update::update_held(manager), nlohmann::json(nullptr));

  struct Case {
    nlohmann::json raw;
    std::optional<std::string> notes;
    std::string expected;
  };
  // A pub_date that is not text, or a raw answer that is not an object, gives a null date instead
  // of an error.
  const Case cases[] = {
      {{{"version", "1.17.0"}, {"pub_date", "2026-01-02T03:04:05Z"}}, "fixes",
       R"({"version":"1.17.0","notes":"fixes","date":"2026-01-02T03:04:05Z","currentVersion":"1.16.2","held":true})"},
      {{{"pub_date", 5}}, std::nullopt,
       R"({"version":"1.17.0","notes":null,"date":null,"currentVersion":"1.16.2","held":true})"},
      {"not an object", std::nullopt,
       R"({"version":"1.17.0","notes":null,"date":null,"currentVersion":"1.16.2","held":true})"},
  };
  for (const auto& c : cases) {
    manager.lock()->ready = update::Ready{record(c.raw, c.notes), update::installer_of({1, 2, 3})};
    // The dumped text also fixes the order of the keys.
    EXPECT_EQ(update::info_of(manager.lock()->ready->record, true).dump(), c.expected);
    EXPECT_EQ(*update::update_held(manager), nlohmann::ordered_json::parse(c.expected));
  }
}

TEST(UpdateManager, JournalTakeEmptiesTheJournal) {
  test_support::ScratchDir dir;
  ::testing::internal::CaptureStderr();
  // Two separate Journal objects write to the same folder, so the entries must accumulate on disk.
  journal::Journal(dir / "update").note("first");
  journal::Journal(dir / "update").note("second");
  ::testing::internal::GetCapturedStderr();
  update::UpdateManager manager(dir / "update");
  auto taken = update::update_journal_take(manager);
  ASSERT_TRUE(taken);
  ASSERT_EQ(taken->size(), 2u);
  EXPECT_EQ((*taken)[1]["text"], "second");
  // A second take yields an empty array, not null.
  EXPECT_EQ(*update::update_journal_take(manager), nlohmann::json::array());
}

}  // namespace
