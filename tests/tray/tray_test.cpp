/*
 * Drives the tray menu's Quit and Show entries on a headless application and checks the exit
 * status, standard error and the journal in the update folder. A Quit test calls on_menu_event
 * first and run afterwards, which returns once the quit has reached the main loop. Update state
 * lies in two places, the held record on disk and the ready installer in the manager's memory, and
 * the tests that have an update set up both. One of them keeps an installer open on a second
 * thread to show that Quit waits for it without blocking its caller.
 */
#include "tray/tray.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "core/configuration.hpp"
#include "events.hpp"
#include "scratch_dir.hpp"
#include "shell/app.hpp"
#include "update/commands.hpp"
#include "update/hand_over.hpp"
#include "update/held_store.hpp"
#include "update/manager.hpp"

namespace tray {
namespace {

// Gives the journal's lines without what stands before the first tab. A line without a tab stays
// whole, because npos + 1 wraps to 0, and a missing file gives an empty list.
std::vector<std::string> journal(const std::filesystem::path& held) {
  std::ifstream in(held / "journal.log");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line.substr(line.find('\t') + 1));
  return lines;
}

TEST(TrayQuit, WithoutAReadyInstallerOnlyQuits) {
  test_support::ScratchDir dir;
  auto app = shell::App::headless(core::build_configuration());
  app->manage(std::make_shared<update::UpdateManager>(dir / "update"));
  ::testing::internal::CaptureStderr();
  on_menu_event(*app, "quit");
  EXPECT_EQ(app->run(), 0);  // ends once the quit reached the main loop
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(std::filesystem::exists(dir / "update" / "journal.log"));
}

TEST(TrayQuit, AFailedInstallIsReportedAndTakenBackButStillQuits) {
  test_support::ScratchDir dir;
  const auto held = dir / "update";
  std::filesystem::create_directories(held);
  update::HeldStore store(held);
  // The record must be on disk as well as in memory: the hand-over is noted in it, and the end of
  // the test reads it back.
  ASSERT_TRUE(store.write_manifest(update::HeldManifest{"1.17.0", "sig", 3, 1, std::nullopt, std::nullopt}));

  auto app = shell::App::headless(core::build_configuration());
  auto updates = std::make_shared<update::UpdateManager>(held);
  updates->lock()->ready = update::Ready{update::UpdateRecord{"1.17.0", "1.16.2", std::nullopt, nullptr, "sig", "https://x"},
                                         update::installer_of({1, 2, 3})};
  app->manage(updates);

  ::testing::internal::CaptureStderr();
  on_menu_event(*app, "quit");
  EXPECT_EQ(app->run(), 0);
  std::string err = ::testing::internal::GetCapturedStderr();
  // This test build is not packaged, so its installer cannot run.
  const std::string failure = "failed to install update 1.17.0: a build of kind \"unknown\" cannot install updates";
  EXPECT_NE(err.find("update: " + failure + "; quitting without installing\n"), std::string::npos) << err;
  // The announcement is written before the installer is tried, so a failure leaves both lines, in
  // this order.
  EXPECT_EQ(journal(held), (std::vector<std::string>{"installing 1.17.0, on tray Quit: the app stays closed afterwards", failure}));
  auto manifest = store.manifest();
  ASSERT_TRUE(manifest && *manifest);
  // A mark left behind would make the next start treat 1.17.0 as already run and refuse to install
  // it.
  EXPECT_FALSE((*manifest)->handed_over);
  EXPECT_TRUE(updates->lock()->ready) << "the installer stays ready for another try";
}

// Calls `call` on a thread of its own and answers whether it returned while `prompt` was still
// shut; it is opened either way, so a call stuck behind it ends too.
bool returns_while_shut(const std::function<void()>& call, std::promise<void>& prompt) {
  // The task's future can be waited on with a limit, which a bare thread's join cannot.
  std::packaged_task<void()> task(call);
  auto returned = task.get_future();
  std::thread thread(std::move(task));
  // The minute is only an upper bound: a call that returns promptly ends the wait at once.
  bool in_time = returned.wait_for(std::chrono::minutes(1)) == std::future_status::ready;
  // Has to come before the join. A call stuck behind the prompt would otherwise never end, and the
  // join would hang with it.
  prompt.set_value();
  thread.join();
  return in_time;
}

TEST(TrayQuit, WhileAnInstallerPromptsQuitLeavesTheWindowFreeAndWaitsItsTurn) {
  test_support::ScratchDir dir;
  const auto held = dir / "update";
  std::filesystem::create_directories(held);
  ASSERT_TRUE(update::HeldStore(held).write_manifest(update::HeldManifest{"1.17.0", "sig", 3, 1, std::nullopt, std::nullopt}));
  auto app = shell::App::headless(core::build_configuration());
  auto updates = std::make_shared<update::UpdateManager>(held);
  updates->lock()->ready = update::Ready{
      update::UpdateRecord{"1.17.0", "1.16.2", std::nullopt, nullptr, "sig", "https://x"}, update::installer_of({1, 2, 3})};
  app->manage(updates);

  // Restart in About's installer waits for a password until the prompt is answered: cancelled.
  std::promise<void> prompt, prompting;
  // Shared, because the installer's callback waits on a copy of the state that returns_while_shut
  // opens through `prompt`.
  std::shared_future<void> answered = prompt.get_future().share();
  update::Environment environment{"1.16.2", "deb", std::nullopt, {},
                                  [&](const std::vector<std::string>&) -> common::Result<void> {
                                    // Tells the test that the installer is running; the next line
                                    // then holds it there, as an open password prompt would.
                                    prompting.set_value();
                                    answered.wait();
                                    return std::unexpected(std::string("pkexec ended with status 126"));
                                  },
                                  dir / "tmp", "/usr/bin/pellucor"};
  std::filesystem::create_directories(dir / "tmp");
  // update_install does not come back before the prompt is answered, so it needs a thread of its
  // own.
  std::thread install([&] {
    auto installed = test_support::finish(update::update_install(*updates, environment, [](const auto&) {}));
    EXPECT_FALSE(installed);
  });
  // Without this wait Quit could come before the install had begun, and the test would not show
  // the two overlapping.
  prompting.get_future().wait();

  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(returns_while_shut(
      [&] {
        on_menu_event(*app, "quit");
        on_menu_event(*app, "quit");  // a second Quit changes nothing
        // Asking for the held update must work during the prompt too, so the manager's state
        // cannot stay locked while an installer runs.
        EXPECT_EQ((*update::update_held(*updates))["version"], "1.17.0");
      },
      prompt));
  // The prompt was opened by returns_while_shut, so the install can end. It uses locals of this
  // test and has to be over before they go.
  install.join();
  EXPECT_EQ(app->run(), 0);
  std::string err = ::testing::internal::GetCapturedStderr();
  const std::string failure = "failed to install update 1.17.0: a build of kind \"unknown\" cannot install updates";
  EXPECT_NE(err.find("update: " + failure + "; quitting without installing\n"), std::string::npos) << err;
  // Quit's own hand-over came after the install had ended, once.
  EXPECT_EQ(journal(held), (std::vector<std::string>{
                               "installing 1.17.0, on Restart in About: the installer starts the app again",
                               "failed to install update 1.17.0: pkexec ended with status 126",
                               "installing 1.17.0, on tray Quit: the app stays closed afterwards", failure}));
}

// Show finds no window here and an unknown item id matches nothing; both calls must simply return.
TEST(TrayMenu, ShowOnAHeadlessAppDoesNothingHarmful) {
  auto app = shell::App::headless(core::build_configuration());
  on_menu_event(*app, "show");
  on_menu_event(*app, "no such item");
}

}  // namespace
}  // namespace tray
