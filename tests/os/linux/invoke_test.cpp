// `os_invoke` and its start-at-sign-in sub-commands, run as the dispatcher runs them, under a
// scratch HOME and XDG_CONFIG_HOME.

#include "os/linux/invoke.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/configuration.hpp"
#include "os/linux/autostart.hpp"
#include "scratch_config.hpp"
#include "shell/app.hpp"

namespace os::linux {
namespace {

namespace fs = std::filesystem;

// Members are built before the constructor body runs, so the two variables change only after `app`
// exists; the commands have to look them up when called. They belong to the whole process and
// outlast a test, and the next fixture sets them again.
class OsInvoke : public ::testing::Test {
 protected:
  OsInvoke() {
    ::setenv("HOME", (config.dir() / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", config.folder().c_str(), 1);
  }

  // Waits up to 30 seconds for the command. A missing answer becomes an ordinary error with its
  // own text, so tests that compare error messages can tell it from a refusal by the command.
  common::Result<nlohmann::ordered_json> call(std::string name, nlohmann::json args) {
    auto answer = runtime::block_on(invoke(*app, std::move(name), std::move(args)), std::chrono::seconds(30));
    if (!answer) return std::unexpected(std::string("no answer"));
    return *answer;
  }

  // Declared before `app` so that the scratch folders are removed only after the app is gone.
  test::ScratchConfig config;
  std::unique_ptr<shell::App> app = shell::App::headless(core::build_configuration());
};

TEST_F(OsInvoke, UnknownNamesAreRefusedByName) {
  // Names are matched exactly: a capital letter, a trailing space or a mere prefix of a real
  // command is refused. The empty name gets the same message with nothing after the last space.
  for (const char* name : {"Autostart_enabled", "", "autostart_enabled ", "autostart"}) {
    auto answer = call(name, nullptr);
    ASSERT_FALSE(answer) << name;
    EXPECT_EQ(answer.error(), std::string("this platform has no command called ") + name);
  }
}

TEST_F(OsInvoke, BluetoothSerialListAnswersTheListingWhateverItsArgs) {
  // No system bus here: the listing still answers, with nothing unbound.
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (config.dir() / "no-bus").string()).c_str(), 1);
  // Null, an object and an array all get the same answer, so this command must not look into its
  // arguments.
  for (const char* args : {"null", "{}", "[1, 2]"}) {
    auto answer = call("bluetooth_serial_list", nlohmann::json::parse(args));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_TRUE((*answer)["ports"].is_array()) << args;
    EXPECT_EQ((*answer)["unbound"], nlohmann::ordered_json::array()) << args;
  }
  ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

TEST_F(OsInvoke, AutostartSetNeedsABoolEnabled) {
  // Nothing is converted to a bool: the string "true" and the number 1 are refused, and so is the
  // key with a capital E.
  for (const char* args : {"null", "[]", R"({"enabled": "true"})", R"({"enabled": 1})", "{}", R"({"Enabled": true})"}) {
    auto answer = call("autostart_set", nlohmann::json::parse(args));
    ASSERT_FALSE(answer) << args;
    EXPECT_EQ(answer.error(), "autostart_set needs enabled: true or false") << args;
  }
  // The refusal comes before any writing, so not even the settings folder has been made.
  EXPECT_FALSE(fs::exists(config.folder()));
}

TEST_F(OsInvoke, TurningOnWritesTheOwnEntryOverAnyOther) {
  config.write_entry("[Desktop Entry]\nExec=/somewhere/else --autostart\nHidden=true");
  // Comparing with nullptr checks two things at once: the call succeeded and its value is JSON
  // null. An error would compare unequal. The extra key `other` is ignored.
  ASSERT_EQ(call("autostart_set", {{"enabled", true}, {"other", 1}}), nullptr);
  const std::string first = config.read_entry();
  // /proc/self/exe links to the running program, here the test binary, so the expected Exec line
  // is built from the same path the command should find.
  auto exec = autostart::exec_line(fs::read_symlink("/proc/self/exe"));
  ASSERT_TRUE(exec);
  EXPECT_EQ(first, autostart::own_entry("Pellucor", *exec));
  EXPECT_EQ(call("autostart_enabled", nullptr), true);

  // Turning on twice leaves the same bytes, with nothing appended.
  ASSERT_EQ(call("autostart_set", {{"enabled", true}}), nullptr);
  EXPECT_EQ(config.read_entry(), first);

  ASSERT_EQ(call("autostart_set", {{"enabled", false}}), nullptr);
  // Turning off deletes the entry; it does not keep the file with Hidden=true in it.
  EXPECT_FALSE(fs::exists(config.entry()));
  EXPECT_EQ(call("autostart_enabled", nullptr), false);
  EXPECT_EQ(call("autostart_set", {{"enabled", false}}), nullptr) << "nothing to remove is done too";
}

TEST_F(OsInvoke, EnabledReadsTheSwitchesInsideTheEntry) {
  struct Case {
    std::string entry;
    bool enabled;
  };
  // Keys are case-sensitive, so `hidden=true` turns nothing off, while the value FALSE counts as
  // false. Spaces around the equals sign and CRLF are accepted. An entry that is not UTF-8 counts
  // as off.
  const std::vector<Case> cases = {
      {"[Desktop Entry]\n", true},
      {"[Desktop Entry]\nHidden=false\n", true},
      {"[Desktop Entry]\nX-GNOME-Autostart-enabled=FALSE\n", false},
      {"[Desktop Entry]\r\nHidden = true\r\n", false},
      {"[Desktop Action a]\nX-GNOME-Autostart-enabled=false", false},  // any group counts
      {"[Desktop Entry]\nhidden=true\nX-GNOME-Autostart-enabled=true\n", true},
      {"[Desktop Entry]\nName=\xff\n", false},
  };
  for (const auto& c : cases) {
    config.write_entry(c.entry);
    EXPECT_EQ(call("autostart_enabled", nullptr), c.enabled) << c.entry;
  }
  fs::remove(config.entry());
  EXPECT_EQ(call("autostart_enabled", "ignored"), false);
  // A directory in the entry's place reads as off, not as an error.
  fs::create_directories(config.entry());
  EXPECT_EQ(call("autostart_enabled", nullptr), false);
}

TEST_F(OsInvoke, FailuresNameTheStepAndTheCause) {
  // A directory where the entry file belongs can be neither removed as a file nor replaced by one.
  // Both calls hit the same system error, so only the step named in the message tells them apart.
  fs::create_directories(config.entry() / "inside");
  auto off = call("autostart_set", {{"enabled", false}});
  ASSERT_FALSE(off);
  EXPECT_EQ(off.error(), "failed to turn start at sign-in off: could not remove " + config.entry().string() +
                             ": Is a directory (os error 21)");
  auto on = call("autostart_set", {{"enabled", true}});
  ASSERT_FALSE(on);
  EXPECT_EQ(on.error(), "failed to turn start at sign-in on: could not put in place " + config.entry().string() +
                            ": Is a directory (os error 21)");

  ::unsetenv("HOME");
  ::setenv("XDG_CONFIG_HOME", "config", 1);
  // With HOME unset, only the relative XDG_CONFIG_HOME is left, and a relative path is not
  // accepted as a settings folder. The arguments are valid for autostart_set, so the refusal can
  // only come from the missing folder.
  for (const char* name : {"autostart_enabled", "autostart_set"}) {
    auto answer = call(name, {{"enabled", true}});
    ASSERT_FALSE(answer) << name;
    EXPECT_EQ(answer.error(), "this system does not say where its settings are kept") << name;
  }
}

}  // namespace
}  // namespace os::linux
