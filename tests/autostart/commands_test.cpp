// The start-at-sign-in commands through the shell's facility, under a scratch HOME: the entry
// it writes starts any program path, and the start-up check has nothing to repair in it.

#include "autostart/commands.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/configuration.hpp"
#include "os/linux/autostart.hpp"
#include "os/linux/start_up_check.hpp"
#include "scratch_dir.hpp"
#include "shell/app.hpp"
#include "shell/facilities/start_at_sign_in.hpp"

namespace autostart {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::ScratchDir;
using test_support::write_file;

class FacilityCommands : public ::testing::Test {
 protected:
  FacilityCommands() {
    ::setenv("HOME", (dir / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir / "elsewhere").c_str(), 1);  // the facility does not read it
    ::unsetenv("APPIMAGE");
    fs::create_directories(dir / "home/.config");
    facility.on_build(*app);
  }
  ~FacilityCommands() override { ::unsetenv("APPIMAGE"); }

  fs::path entry() const { return dir / "home/.config/autostart/Pellucor.desktop"; }

  ScratchDir dir;
  std::unique_ptr<shell::App> app = shell::App::headless(core::build_configuration());
  shell::StartAtSignIn facility{os::linux::autostart::exec_line};
};

TEST_F(FacilityCommands, OnOffAndTheQuestion) {
  EXPECT_EQ(autostart_enabled(facility), false);
  ASSERT_EQ(autostart_set(facility, true), nullptr);
  EXPECT_TRUE(fs::is_regular_file(entry()));
  EXPECT_EQ(autostart_enabled(facility), true);
  ASSERT_EQ(autostart_set(facility, false), nullptr);
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_EQ(autostart_set(facility, false), nullptr);
  EXPECT_FALSE(fs::exists(dir / "elsewhere"));
}

TEST_F(FacilityCommands, TheEntryQuotesAProgramPathThatNeedsIt) {
  const std::string program = "/opt/My Apps/50% \"off\"/$HOME`x`\\app";
  ::setenv("APPIMAGE", program.c_str(), 1);
  ASSERT_EQ(autostart_set(facility, true), nullptr);
  EXPECT_EQ(read_file(entry()),
            "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Pellucor\nComment=Pellucorstartup script\n"
            R"(Exec="/opt/My Apps/50%% \\"off\\"/\\$HOME\\`x\\`\\\\app" --autostart)"
            "\nStartupNotify=false\nTerminal=false");
  ::setenv("APPIMAGE", "/opt/a\nb", 1);
  auto refused = autostart_set(facility, true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "failed to turn on start with Windows: /opt/a\nb cannot be written in a desktop entry");
}

TEST_F(FacilityCommands, TheStartUpCheckFindsTheFacilitysEntryRight) {
  ::setenv("XDG_CONFIG_HOME", (dir / "home/.config").c_str(), 1);
  ASSERT_EQ(autostart_set(facility, true), nullptr);
  const std::string written = read_file(entry());
  EXPECT_EQ(os::linux::check_autostart_entry("Pellucor", os::linux::autostart::Surroundings::of_this_process()), std::nullopt);
  EXPECT_EQ(read_file(entry()), written);
}

TEST_F(FacilityCommands, FailuresCarryTheSystemsText) {
  fs::remove_all(dir / "home/.config");
  auto no_parent = autostart_set(facility, true);
  ASSERT_FALSE(no_parent);
  EXPECT_EQ(no_parent.error(), "failed to turn on start with Windows: No such file or directory (os error 2)");

  fs::create_directories(entry() / "inside");
  auto busy = autostart_set(facility, false);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), "failed to turn off start with Windows: Is a directory (os error 21)");

  // Removing fails, but nothing is there: off is what was asked for.
  write_file(dir / "plain", "");
  ::setenv("HOME", (dir / "plain").c_str(), 1);
  EXPECT_EQ(autostart_set(facility, false), nullptr);
  EXPECT_EQ(autostart_enabled(facility), false);
}

}  // namespace
}  // namespace autostart
