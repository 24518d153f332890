// The start-up check of the start-at-sign-in entry under a scratch configuration folder: which
// entries it repairs, which it leaves alone, and the note it writes.

#include "os/linux/start_up_check.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/configuration.hpp"
#include "scratch_config.hpp"
#include "shell/app.hpp"

namespace os::linux {
namespace {

namespace fs = std::filesystem;
using test::ScratchConfig;

// The raw string keeps the quotes around the path: this is the exact line expected for the program
// path that the cases below pass in.
const std::string kWanted = R"(Exec="/opt/Pellucor/pellucor" --autostart)";
const std::string kRepaired = "start at sign-in: the entry did not start this program ({}); it now starts /opt/Pellucor/pellucor";

std::string repaired(const std::string& old_line) {
  std::string note = kRepaired;
  return note.replace(note.find("{}"), 2, old_line);
}

// An entry that already holds the wanted line keeps its bytes, "\r\n" included. A repaired one
// comes back with "\n" after each line, so a last line "Name=P" without a line end becomes
// "Name=P\n".
TEST(StartUpCheck, RepairsOnlyTheFirstExecLine) {
  struct Case {
    std::string name;
    std::optional<std::string> before;  // nothing: no entry file
    std::string after;                  // the entry afterwards
    std::optional<std::string> note;
  };
  // Path and argument are the wanted ones and just the quotes are absent, yet a repair is
  // expected: starting the same program is not enough.
  const std::string facility = "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Pellucor\nComment=Pellucorstartup script\n"
                               "Exec=/opt/Pellucor/pellucor --autostart\nStartupNotify=false\nTerminal=false";
  // "Exec[de]" is another key than "Exec", so the wanted line is added at the end. Blanks around
  // the key do not hide the line, and the note quotes it with them but without its "\r".
  const std::vector<Case> cases = {
      {"no entry", std::nullopt, "", std::nullopt},
      {"already right, other lines and line ends as they are", "[Desktop Entry]\r\nX=1\r\n" + kWanted + "\r\n",
       "[Desktop Entry]\r\nX=1\r\n" + kWanted + "\r\n", std::nullopt},
      {"the facility's unquoted line", facility,
       "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Pellucor\nComment=Pellucorstartup script\n" + kWanted +
           "\nStartupNotify=false\nTerminal=false\n",
       repaired("Exec=/opt/Pellucor/pellucor --autostart")},
      {"blanks around the key", "[Desktop Entry]\r\n Exec = /old/path\r\nName=P", "[Desktop Entry]\n" + kWanted + "\nName=P\n",
       repaired(" Exec = /old/path")},
      {"no Exec line", "[Desktop Entry]\nExec[de]=/old/path\n", "[Desktop Entry]\nExec[de]=/old/path\n" + kWanted + "\n",
       repaired("no Exec line")},
      {"empty entry", "", kWanted + "\n", repaired("no Exec line")},
      {"only the first Exec line", "Exec=/a\n[Desktop Action x]\nExec=/b\n", kWanted + "\n[Desktop Action x]\nExec=/b\n",
       repaired("Exec=/a")},
      {"not UTF-8", "Exec=/a\xff\n", "Exec=/a\xff\n", "start at sign-in: the entry could not be checked: could not read {}: stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    ScratchConfig config;
    const fs::path file = config.entry();
    if (c.before) config.write_entry(*c.before);
    autostart::Surroundings around{config.folder().string(), "/home/nobody", {}, "deb", "/opt/Pellucor/pellucor"};
    auto note = check_autostart_entry("Pellucor", around);
    std::optional<std::string> expected = c.note;
    // The notes from repaired() have no braces left. Those still in the text stand for the entry's
    // path, which is known only now that the case has its scratch folder.
    if (expected && expected->find("{}") != std::string::npos) expected->replace(expected->find("{}"), 2, file.string());
    EXPECT_EQ(note, expected) << c.name;
    // Without an entry the check must not make one, as that would switch start at sign-in on.
    if (c.before) {
      EXPECT_EQ(config.read_entry(), c.after) << c.name;
    } else {
      EXPECT_FALSE(fs::exists(file)) << c.name;
    }
    EXPECT_FALSE(fs::exists(file.string() + ".new")) << c.name;
  }
}

TEST(StartUpCheck, WhatItCannotCheckIsLeftAsItWas) {
  ScratchConfig config;
  const auto& dir = config.dir();
  config.write_entry("Exec=/old\n");
  const std::string prefix = "start at sign-in: the entry could not be checked: ";

  // A desktop entry holds one key per line, so a line break inside the path would cut the Exec
  // line in two.
  autostart::Surroundings newline{config.folder().string(), {}, {}, "deb", "/opt/a\nb"};
  EXPECT_EQ(check_autostart_entry("Pellucor", newline), prefix + "/opt/a\nb cannot be written in a desktop entry");

  // A relative settings folder does not count, and the second value, a home folder in the cases
  // above, is empty here, so nothing is left to fall back on.
  autostart::Surroundings nowhere{"config", {}, {}, "deb", "/opt/app"};
  EXPECT_EQ(check_autostart_entry("Pellucor", nowhere), prefix + "this system does not say where its settings are kept");
  EXPECT_EQ(config.read_entry(), "Exec=/old\n");

  // create_directories makes the last part a folder too, so a folder stands where the entry file
  // is looked for.
  fs::create_directories(dir / "cfg2/autostart/Pellucor.desktop");
  autostart::Surroundings folder{(dir / "cfg2").string(), {}, {}, "deb", "/opt/app"};
  EXPECT_EQ(check_autostart_entry("Pellucor", folder),
            prefix + "could not read " + (dir / "cfg2/autostart/Pellucor.desktop").string() + ": it is not a regular file");
}

TEST(StartUpCheck, TheNoteGoesToTheJournal) {
  ScratchConfig config;
  ::setenv("XDG_CONFIG_HOME", config.folder().c_str(), 1);
  ::setenv("XDG_DATA_HOME", (config.dir() / "data").c_str(), 1);
  config.write_entry("[Desktop Entry]\nExec=/moved/away --autostart\n");
  auto app = shell::App::headless(core::build_configuration());

  setup(*app);

  // The program that setup must write into the entry is this test binary, and /proc/self/exe links
  // to it.
  const fs::path self = fs::read_symlink("/proc/self/exe");
  auto line = autostart::exec_line(self);
  ASSERT_TRUE(line);
  EXPECT_EQ(config.read_entry(), "[Desktop Entry]\n" + *line + "\n");
  // The tab shows that other text comes before the note on its line, so the test searches for the
  // note instead of comparing the whole journal.
  std::string journal = test_support::read_file(*app->app_local_data_dir() / "update/journal.log");
  EXPECT_NE(journal.find("\tstart at sign-in: the entry did not start this program (Exec=/moved/away --autostart); it now starts " +
                         self.string() + "\n"),
            std::string::npos)
      << journal;
}

}  // namespace
}  // namespace os::linux
