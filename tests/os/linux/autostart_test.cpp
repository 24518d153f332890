// The program's own start-at-sign-in entry: the Exec line's quoting, the key test, where the
// entry lies and which program it starts, and the replacing write.

#include "os/linux/autostart.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "scratch_dir.hpp"

namespace os::linux::autostart {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::ScratchDir;
using test_support::write_file;

TEST(ExecLine, QuotesAndEscapesEveryCharacterTheEntryFormatReads) {
  // Two escapings are stacked. Quoting puts a backslash before a double quote, backtick, dollar
  // sign or backslash, and the entry's string format then doubles every backslash. So $ becomes \$
  // and then \\$, and one backslash ends up as four. A percent sign is doubled because Exec reads
  // it as the start of a field code. Line breaks and bytes that are not UTF-8 are refused, and the
  // error shows U+FFFD for the bad byte.
  struct Case {
    std::string program;
    std::string line;  // or the error text
    bool ok = true;
  };
  const std::vector<Case> cases = {
      {"/opt/Pellucor/pellucor", R"(Exec="/opt/Pellucor/pellucor" --autostart)"},
      {"/home/a b/app", R"(Exec="/home/a b/app" --autostart)"},
      {"/x$y", R"(Exec="/x\\$y" --autostart)"},
      {"/x\"y", R"(Exec="/x\\"y" --autostart)"},
      {"/x\\y", R"(Exec="/x\\\\y" --autostart)"},
      {"/x`y", R"(Exec="/x\\`y" --autostart)"},
      {"/x%y", R"(Exec="/x%%y" --autostart)"},
      {"/x%%u's", R"(Exec="/x%%%%u's" --autostart)"},
      {"/opt/Pëllucor/app", R"(Exec="/opt/Pëllucor/app" --autostart)"},
      {"/x\ny", "/x\ny cannot be written in a desktop entry", false},
      {"/x\ry", "/x\ry cannot be written in a desktop entry", false},
      {"/x\xff" "y", "/x\xEF\xBF\xBDy cannot be written in a desktop entry", false},
  };
  for (const auto& c : cases) {
    auto line = exec_line(c.program);
    if (c.ok) {
      ASSERT_TRUE(line) << c.program << ": " << line.error();
      EXPECT_EQ(*line, c.line) << c.program;
    } else {
      ASSERT_FALSE(line) << c.program;
      EXPECT_EQ(line.error(), c.line);
    }
  }
}

TEST(IsSet, KeyExactValueWithoutLetterCaseBothTrimmed) {
  // The line is split at its first equals sign, so "Hidden=true=1" has the value "true=1" and does
  // not match. The key keeps its letter case, and a line without an equals sign sets nothing.
  struct Case {
    std::string line, key, value;
    bool set;
  };
  const std::vector<Case> cases = {
      {"Hidden=true", "Hidden", "true", true},
      {"Hidden = TRUE  ", "Hidden", "true", true},
      {"\u00a0Hidden\t=\u2003True", "Hidden", "true", true},  // Unicode white space trims too
      {"hidden=true", "Hidden", "true", false},
      {"Hidden", "Hidden", "true", false},
      {"Hidden=true=1", "Hidden", "true", false},
      {"Hidden=false", "Hidden", "true", false},
      {"X-GNOME-Autostart-enabled=FALSE", "X-GNOME-Autostart-enabled", "false", true},
      {"Hidden=tru\u0130", "Hidden", "true", false},  // only ASCII letters fold
  };
  for (const auto& c : cases) EXPECT_EQ(is_set(c.line, c.key, c.value), c.set) << c.line;
}

TEST(Here, FolderFromTheEnvironmentAndTheProgramToStart) {
  // The surroundings are, in order: XDG_CONFIG_HOME, HOME, APPIMAGE, the package kind and the
  // program's own path. The folder is XDG_CONFIG_HOME if absolute, otherwise .config under HOME.
  // The program is APPIMAGE if absolute and the kind is "appimage", otherwise the own path. An
  // AppImage's own path lies in a mount that is gone after it exits, so an entry naming it would
  // start nothing at the next sign-in.
  struct Case {
    std::string name;
    Surroundings around;
    std::string file, exe;  // file empty: the error text is in exe
  };
  const fs::path self = "/usr/lib/pellucor/pellucor";
  const std::vector<Case> cases = {
      {"XDG_CONFIG_HOME wins when absolute", {"/tmp/cfg", "/home/u", {}, "deb", self},
       "/tmp/cfg/autostart/Pellucor.desktop", self},
      {"relative XDG_CONFIG_HOME is ignored", {"config", "/home/u", {}, "deb", self},
       "/home/u/.config/autostart/Pellucor.desktop", self},
      {"empty XDG_CONFIG_HOME is ignored", {"", "/home/u", {}, "deb", self},
       "/home/u/.config/autostart/Pellucor.desktop", self},
      {"no usable folder", {"config", {}, {}, "deb", self}, "", "this system does not say where its settings are kept"},
      {"an AppImage starts its file", {{}, "/home/u", "/home/u/Pellucor.AppImage", "appimage", "/tmp/.mount_x/pellucor"},
       "/home/u/.config/autostart/Pellucor.desktop", "/home/u/Pellucor.AppImage"},
      {"a relative APPIMAGE is ignored", {{}, "/home/u", "Pellucor.AppImage", "appimage", self},
       "/home/u/.config/autostart/Pellucor.desktop", self},
      {"APPIMAGE of another package kind is ignored", {{}, "/home/u", "/home/u/P.AppImage", "deb", self},
       "/home/u/.config/autostart/Pellucor.desktop", self},
      {"program unknown", {{}, "/home/u", {}, "deb", {}}, "", "this program could not tell where it is"},
      {"program unknown, AppImage known", {{}, "/home/u", "/a/P.AppImage", "appimage", {}},
       "/home/u/.config/autostart/Pellucor.desktop", "/a/P.AppImage"},
  };
  for (const auto& c : cases) {
    auto place = here("Pellucor", c.around);
    if (c.file.empty()) {
      ASSERT_FALSE(place) << c.name;
      EXPECT_EQ(place.error(), c.exe) << c.name;
      continue;
    }
    ASSERT_TRUE(place) << c.name << ": " << place.error();
    EXPECT_EQ(place->file, c.file) << c.name;
    EXPECT_EQ(place->exe, c.exe) << c.name;
    EXPECT_EQ(place->name, "Pellucor");
  }
}

TEST(OwnEntry, NineLinesWithAFinalLineEnd) {
  // The Exec line goes in as it is given, so a caller has to pass one already quoted, as exec_line
  // makes it.
  EXPECT_EQ(own_entry("Pellucor", R"(Exec="/a b" --autostart)"),
            "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Pellucor\nComment=Starts Pellucor when you sign in\n"
            "Icon=pellucor-desktop\nExec=\"/a b\" --autostart\nStartupNotify=false\nTerminal=false\n");
}

TEST(Write, MakesTheFolderAndReplacesTheEntryWhole) {
  ScratchDir dir;
  // None of the folders above the entry exist yet; the first write has to make them all.
  const fs::path file = dir / "deep/er/autostart/Pellucor.desktop";
  ASSERT_TRUE(write(file, "first\n"));
  EXPECT_EQ(read_file(file), "first\n");
  ASSERT_TRUE(write(file, "second"));
  EXPECT_EQ(read_file(file), "second");
  // The text goes to a ".new" file beside the entry, which is then renamed over it. Being in the
  // same folder keeps the rename on one file system, so a reader finds the old entry or the new
  // one, not a half-written one.
  EXPECT_FALSE(fs::exists(dir / "deep/er/autostart/Pellucor.desktop.new"));
}

TEST(Write, EachFailedStepNamesTheEntryFile) {
  ScratchDir dir;
  // The three steps are made to fail by the wrong kind of file in the way, not by permissions,
  // which would not stop root. Here a plain file stands where a folder is needed.
  write_file(dir / "plain", "");
  const fs::path under_file = dir / "plain/autostart/Pellucor.desktop";
  auto folder = write(under_file, "x");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "could not make the folder for " + under_file.string() + ": Not a directory (os error 20)");

  // A folder holds the temporary file's name, so it cannot be opened for writing. The error still
  // names the entry, not the ".new" file.
  fs::create_directories(dir / "a/Pellucor.desktop.new");
  auto temporary = write(dir / "a/Pellucor.desktop", "x");
  ASSERT_FALSE(temporary);
  EXPECT_EQ(temporary.error(), "could not write " + (dir / "a/Pellucor.desktop").string() + ": Is a directory (os error 21)");

  // The temporary file can be written here, but a file cannot be renamed over a folder, so the
  // last step fails.
  fs::create_directories(dir / "b/Pellucor.desktop/inside");
  auto rename = write(dir / "b/Pellucor.desktop", "x");
  ASSERT_FALSE(rename);
  EXPECT_EQ(rename.error(), "could not put in place " + (dir / "b/Pellucor.desktop").string() + ": Is a directory (os error 21)");
  EXPECT_FALSE(fs::exists(dir / "b/Pellucor.desktop.new")) << "the temporary file is taken away";
}

TEST(LinesOf, LineEndsOfEitherKind) {
  using Lines = std::vector<std::string_view>;
  // Empty text has no lines, and a final line end does not add an empty one, but an empty line in
  // the middle is kept. A carriage return is dropped just before a line feed; alone it ends
  // nothing and stays in the line.
  EXPECT_EQ(lines_of(""), Lines{});
  EXPECT_EQ(lines_of("a\r\nb\n"), (Lines{"a", "b"}));
  EXPECT_EQ(lines_of("a\n\nb"), (Lines{"a", "", "b"}));
  EXPECT_EQ(lines_of("a\rb\r"), (Lines{"a\rb\r"}));
}

}  // namespace
}  // namespace os::linux::autostart
