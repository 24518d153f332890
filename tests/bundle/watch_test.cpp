/*
 * Checks, in real time, that a watched bundle is given up when it falls silent and is left alone
 * otherwise. Every test starts with bundle a being served and a confirmed bundle c to fall back
 * to, then watches a while staying silent, signalling, confirming or stopping. The outcome is read
 * from what is served, the record on disk and the notes.
 */
#include "bundle/watch.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "bundle/commands.hpp"
#include "bundle/start_up.hpp"
#include "bundle_fixture.hpp"

using test_support::signed_bundle;

namespace {

// The fixture's life limit is 1 s.
class BundleWatchTest : public test_support::BundleFixture {
 protected:
  void SetUp() override {
    BundleFixture::SetUp();
    bundle::BundleState state;
    state.current = keep(a_);
    state.previous = keep(c_);
    state.previous->confirmed = true;
    write(state);
    // Start-up has to pick a and begin serving it, or the watch would have nothing to give up.
    ASSERT_EQ(bundle::start_up(*manager_, bundle::feed_at_start("1.16.2")), a_.id);
    // Discards the notes made during start-up, so that the tests see only later ones.
    notes();
    app_->manage(manager_);
  }
  // The watch reads the application and the scratch folder: it ends before they go.
  void TearDown() override {
    bundle::stop_watches(*app_);
    BundleFixture::TearDown();
  }

  // Waits for the watch to give the bundle up and tidy its folder; fails after a generous while.
  bool abandoned() {
    for (int i = 0; i < 1000; ++i) {
      auto state = manager_->store().state();
      bool swept = !std::filesystem::exists(held_folder_ / "bundles" / (a_.id + ".zip"));
      if (state && state->current && state->current->id != a_.id && swept) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  std::unique_ptr<shell::App> app_ = shell::App::headless(shell::Config{});
  test_support::SignedBundle a_ = signed_bundle(key_, 'a', 3000);
  test_support::SignedBundle c_ = signed_bundle(key_, 'c', 2000);
};

const std::string kAbandoned =
    "bundle aaaaaaaaaaaa gave no sign of life for 1 s and never said it was running: abandoned, going back";

TEST_F(BundleWatchTest, ASilentBundleIsAbandonedForItsFallBack) {
  bundle::watch(*app_, a_.id);
  ASSERT_TRUE(abandoned());
  EXPECT_EQ(notes(), std::vector<std::string>{kAbandoned});
  EXPECT_EQ(served(), c_.id);
  auto after = on_disk();
  EXPECT_EQ(after.current->id, c_.id);
  EXPECT_FALSE(after.previous);
  // The abandoned id is remembered as failed, while c has moved from previous to current.
  EXPECT_EQ(after.failed, std::vector<std::string>{a_.id});
  EXPECT_EQ(files(), (std::vector<std::string>{c_.id + ".zip", "state.json"}));
}

TEST_F(BundleWatchTest, SignsOfLifeKeepItUntilTheyStop) {
  bundle::watch(*app_, a_.id);
  // This is two and a half times the life limit, with a sign every 50 ms. If signs did not restart
  // the count, the bundle would be gone before the loop ends.
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2500);
  while (std::chrono::steady_clock::now() < until) {
    bundle::bundle_alive(*manager_);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(served(), a_.id);
  EXPECT_EQ(on_disk().current->id, a_.id);
  EXPECT_TRUE(notes().empty());

  // The signs have stopped, and the watch started at the top must still be running to notice it.
  ASSERT_TRUE(abandoned());
  EXPECT_EQ(notes(), std::vector<std::string>{kAbandoned});
}

TEST_F(BundleWatchTest, AConfirmedBundleIsLeftAlone) {
  bundle::watch(*app_, a_.id);
  bundle::bundle_confirm(*manager_);
  // Waits past the 1 s limit, so a watch that ignored the confirmation would have acted by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(served(), a_.id);
  auto after = on_disk();
  EXPECT_EQ(after.current->id, a_.id);
  EXPECT_TRUE(after.current->confirmed);
  EXPECT_EQ(notes(), std::vector<std::string>{"bundle aaaaaaaaaaaa is running"});
}

TEST_F(BundleWatchTest, WithoutABundleManagerTheWatchEnds) {
  // This application is never given a manager, so the watch finds nothing to act on; the manager
  // of the fixture must stay as it was.
  auto without = shell::App::headless(shell::Config{});
  bundle::watch(*without, a_.id);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  bundle::stop_watches(*without);
  EXPECT_EQ(served(), a_.id);
  EXPECT_TRUE(notes().empty());
}

TEST_F(BundleWatchTest, StoppingEndsTheWatchesAndStartsNoMore) {
  // The real limit: only stopping ends this watch before the test's own limit.
  auto patient = std::make_shared<bundle::BundleManager>(held_folder_, key_.public_key_text(), test_support::kHost, slot_);
  auto app = shell::App::headless(shell::Config{});
  app->manage(patient);
  bundle::watch(*app, a_.id);
  bundle::stop_watches(*app);
  // Held by the test and the application only: the watch has ended and let go of it.
  EXPECT_EQ(patient.use_count(), 2);
  bundle::watch(*app, a_.id);
  // A newly started watch would hold the manager too and raise the count to 3.
  EXPECT_EQ(patient.use_count(), 2);
  EXPECT_EQ(served(), a_.id);
  EXPECT_TRUE(notes().empty());
}

}  // namespace
