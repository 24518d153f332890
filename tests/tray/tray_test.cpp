#include "tray/tray.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "core/configuration.hpp"
#include "scratch_dir.hpp"
#include "shell/app.hpp"
#include "update/held_store.hpp"
#include "update/manager.hpp"

namespace tray {
namespace {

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
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(std::filesystem::exists(dir / "update" / "journal.log"));
}

TEST(TrayQuit, AFailedInstallIsReportedAndTakenBackButStillQuits) {
  test_support::ScratchDir dir;
  const auto held = dir / "update";
  std::filesystem::create_directories(held);
  update::HeldStore store(held);
  ASSERT_TRUE(store.write_manifest(update::HeldManifest{"1.17.0", "sig", 3, 1, std::nullopt, std::nullopt}));

  auto app = shell::App::headless(core::build_configuration());
  auto updates = std::make_shared<update::UpdateManager>(held);
  updates->lock()->ready = update::Ready{update::UpdateRecord{"1.17.0", "1.16.2", std::nullopt, nullptr, "sig", "https://x"},
                                         {1, 2, 3}};
  app->manage(updates);

  ::testing::internal::CaptureStderr();
  on_menu_event(*app, "quit");
  std::string err = ::testing::internal::GetCapturedStderr();
  // This test build is not packaged, so its installer cannot run.
  const std::string failure = "failed to install update 1.17.0: a build of kind \"unknown\" cannot install updates";
  EXPECT_NE(err.find("update: " + failure + "; quitting without installing\n"), std::string::npos) << err;
  EXPECT_EQ(journal(held), (std::vector<std::string>{"installing 1.17.0, on tray Quit: the app stays closed afterwards", failure}));
  auto manifest = store.manifest();
  ASSERT_TRUE(manifest && *manifest);
  EXPECT_FALSE((*manifest)->handed_over);
  EXPECT_TRUE(updates->lock()->ready) << "the installer stays ready for another try";
}

TEST(TrayMenu, ShowOnAHeadlessAppDoesNothingHarmful) {
  auto app = shell::App::headless(core::build_configuration());
  on_menu_event(*app, "show");
  on_menu_event(*app, "no such item");
}

}  // namespace
}  // namespace tray
