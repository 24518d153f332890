/*
 * Drives the commands the window calls: reading the state, applying what waits, confirming a
 * loaded bundle, reporting that the page is alive, and asking whether the window is hidden. Tests
 * write a record, run a command and compare its answer with the slot, the record on disk and the
 * journal. Applying starts watches that go on after the command returns, so they are stopped
 * before the fixture is taken down.
 */
#include "bundle/commands.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "bundle/watch.hpp"
#include "bundle_fixture.hpp"

namespace fs = std::filesystem;
using test_support::kFloorId;
using test_support::kHost;
using test_support::signed_bundle;

namespace {

// Replaces the fixture's manager, which has a limit of one second, by one with the default limit,
// and hands it to a headless application. The slot and folder stay the same, so `served`, `notes`
// and `files` still describe what this manager does.
class BundleCommandsTest : public test_support::BundleFixture {
 protected:
  BundleCommandsTest() {
    // The real limit: no watch started here acts while the test runs.
    manager_ = std::make_shared<bundle::BundleManager>(held_folder_, key_.public_key_text(), kHost, slot_);
    app_->manage(manager_);
  }
  // The watches bundle_apply starts read the application and the scratch folder: they end first.
  void TearDown() override {
    bundle::stop_watches(*app_);
    // The base still has to run, since it ends the stderr capture that its `SetUp` began.
    BundleFixture::TearDown();
  }

  // Makes `state` the record and loads its current bundle, as a start would.
  void started_with(bundle::BundleState state) {
    // Loading changes the state: an unconfirmed bundle goes from 0 tries to 1. The second write
    // puts that on disk, and without it the record would still show 0. The caller's own state is a
    // copy and keeps the old count.
    write(state);
    state = manager_->read_state();
    manager_->load_current(state);
    manager_->write_state(state);
  }

  std::unique_ptr<shell::App> app_ = shell::App::headless(shell::Config{});
};

TEST_F(BundleCommandsTest, StateDescribesWhatRunsAndWhatWaits) {
  // With nothing downloaded, the floor is reported as the running bundle.
  EXPECT_EQ(manager_->info({}, false).dump(),
            R"({"enabled":true,"fingerprint":")" + kHost + R"(","running":{"id":")" + kFloorId +
                R"(","built":1000,"builtIn":true},"waiting":null,"download":false})");

  auto a = signed_bundle(key_, 'a', 3000);
  auto c = signed_bundle(key_, 'c', 2000);
  bundle::BundleState state;
  state.current = keep(a);
  state.current->confirmed = true;
  state.waiting = bundle::BuiltIn{};
  started_with(state);
  // A waiting built-in bundle is an object whose id is null, while nothing waiting is a plain
  // null. A reader of this answer has to tell the two apart.
  EXPECT_EQ(bundle::bundle_state(*manager_)->dump(), nlohmann::ordered_json::parse(R"({"enabled":true,"fingerprint":")" + kHost +
                                                                    R"(","running":{"id":")" + a.id +
                                                                    R"(","built":3000,"builtIn":false},)"
                                                                    R"("waiting":{"id":null,"notes":null},"download":false})").dump());
  auto waiting = keep(c);
  waiting.notes = "new maps";
  state.waiting = waiting;
  write(state);
  EXPECT_EQ((*bundle::bundle_state(*manager_))["waiting"], nlohmann::ordered_json::parse(R"({"id":")" + c.id +
                                                                                 R"(","notes":"new maps"})"));

  // An unreadable record reads as empty and is left where it is.
  test_support::write_file(manager_->store().folder() / "state.json", "{");
  EXPECT_EQ((*bundle::bundle_state(*manager_))["waiting"], nullptr);
  EXPECT_EQ(test_support::read_file(manager_->store().folder() / "state.json"), "{");
  EXPECT_TRUE(notes().empty());

  // A slot without a floor still answers as built in, with a null id and a build time of 0.
  bundle::BundleManager without_floor(held_folder_, key_.public_key_text(), kHost, std::make_shared<bundle::Slot>());
  EXPECT_EQ(bundle::to_json(without_floor.running()).dump(), R"({"id":null,"built":0,"builtIn":true})");
}

// Applying a waiting bundle moves it to current, loads it into the slot and counts the first try.
// It stays unconfirmed until `bundle_confirm` is called. The second half goes the other way, from
// a running bundle back to the built-in one.
TEST_F(BundleCommandsTest, ApplyPromotesLoadsAndSaysWhy) {
  const std::string own_reason = "on its own: the window is closed, no radio is connected and nothing is going out";
  EXPECT_EQ(own_reason.size(), 80u);
  struct Case {
    std::string by;
    std::string reason;
  };
  // Only the exact word "operator" counts as a choice by the user; an empty value and "Operator"
  // both get the other reason.
  const Case cases[] = {{"operator", "chosen in About"}, {"", own_reason}, {"Operator", own_reason}};
  auto a = signed_bundle(key_, 'a', 3000);
  for (const auto& c : cases) {
    // The slot still serves the bundle from the round before, but the new record has it waiting
    // with nothing current, so it is promoted again.
    bundle::BundleState state;
    state.waiting = keep(a);
    write(state);
    EXPECT_EQ(*bundle::bundle_apply(*app_, *manager_, c.by), nullptr);
    EXPECT_EQ(notes(), std::vector<std::string>{"reloading the window onto bundle aaaaaaaaaaaa, " + c.reason}) << c.by;
    EXPECT_EQ(served(), a.id);
    auto after = on_disk();
    ASSERT_TRUE(after.current);
    EXPECT_EQ(after.current->tries, 1u);
    EXPECT_FALSE(after.waiting);
  }

  bundle::BundleState back;
  back.current = keep(a);
  back.current->confirmed = true;
  back.waiting = bundle::BuiltIn{};
  started_with(back);
  bundle::bundle_apply(*app_, *manager_, "operator");
  EXPECT_EQ(notes(), std::vector<std::string>{"reloading the window onto the bundle built into this version, chosen in About"});
  EXPECT_EQ(served(), "built-in");
  // The way back leaves an empty record, and the archive of the bundle that was running is removed
  // with it.
  EXPECT_EQ(on_disk(), bundle::BundleState{});
  EXPECT_EQ(files(), std::vector<std::string>{"state.json"});
}

TEST_F(BundleCommandsTest, ApplyWithNothingWaitingOnlyReloads) {
  EXPECT_EQ(*bundle::bundle_apply(*app_, *manager_, "operator"), nullptr);
  EXPECT_EQ(notes(), std::vector<std::string>{
                         "reloading the window as asked, onto what it was already running: no bundle is waiting"});
  // Without a waiting bundle there is nothing to record, so not even the folder is created.
  EXPECT_FALSE(fs::exists(manager_->store().folder()));
}

TEST_F(BundleCommandsTest, ConfirmMarksTheLoadedBundleOnce) {
  // Nothing downloaded is loaded: nothing to confirm, nothing written.
  EXPECT_EQ(*bundle::bundle_confirm(*manager_), nullptr);
  EXPECT_FALSE(fs::exists(manager_->store().folder()));

  auto a = signed_bundle(key_, 'a', 3000);
  bundle::BundleState state;
  state.current = keep(a);
  started_with(state);
  // The count has to be 1 here, or the 0 after confirming would prove nothing.
  ASSERT_EQ(on_disk().current->tries, 1u);

  EXPECT_EQ(*bundle::bundle_confirm(*manager_), nullptr);
  EXPECT_EQ(notes(), std::vector<std::string>{"bundle aaaaaaaaaaaa is running"});
  auto after = on_disk();
  EXPECT_TRUE(after.current->confirmed);
  EXPECT_EQ(after.current->tries, 0u);

  auto written = test_support::read_file(manager_->store().folder() / "state.json");
  fs::remove(manager_->store().folder() / "state.json");
  test_support::write_file(manager_->store().folder() / "state.json", written);
  // Confirming a second time must leave the bytes of the record as they are and add no note.
  EXPECT_EQ(*bundle::bundle_confirm(*manager_), nullptr);
  EXPECT_TRUE(notes().empty());
  EXPECT_EQ(test_support::read_file(manager_->store().folder() / "state.json"), written);
}

TEST_F(BundleCommandsTest, AliveMovesTheStamp) {
  // The wait below lets the clock pass the first stamp. On a coarse clock the new stamp could
  // otherwise equal it and fail the strict comparison.
  auto before = manager_->alive_at();
  while (std::chrono::steady_clock::now() == before) std::this_thread::yield();
  EXPECT_EQ(*bundle::bundle_alive(*manager_), nullptr);
  EXPECT_GT(manager_->alive_at(), before);
}

TEST_F(BundleCommandsTest, WindowHiddenWithoutAMainWindow) {
  // A headless application has no main window, and that counts as hidden.
  EXPECT_EQ(*bundle::bundle_window_hidden(*app_), true);
}

}  // namespace
