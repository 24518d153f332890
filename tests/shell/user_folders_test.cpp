// The user's music, pictures and downloads folders from the desktop's user-dirs file, in a scratch home.

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "answer_within_bound.hpp"
#include "scratch_dir.hpp"
#include "shell/user_folders.hpp"

namespace shell {
namespace {

// Sets one environment variable for a scope and puts the earlier state back in the destructor, so
// a test that leaves early through a failed ASSERT does not pass its HOME or XDG_CONFIG_HOME on to
// the next one.
class Environment {
 public:
  Environment(const char* name, const std::string& value) : name_(name) {
    // The old value is copied before setenv runs, because the pointer from getenv may not survive
    // a change to the environment. A variable that was not set leaves before_ empty, which is kept
    // apart from one set to "".
    if (const char* before = std::getenv(name)) before_ = before;
    ::setenv(name, value.c_str(), 1);
  }
  ~Environment() {
    if (before_) ::setenv(name_, before_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  // Only the pointer is kept and the destructor reads it again, so the name must outlive the
  // object; the callers pass string literals.
  const char* name_;
  std::optional<std::string> before_;
};

TEST(UserFolders, ReadFromTheUserDirsFile) {
  test_support::ScratchDir scratch;
  const auto home = scratch / "home", config = scratch / "config";
  std::filesystem::create_directories(home);
  std::filesystem::create_directories(config);
  Environment set_home("HOME", home.string());
  struct Case {
    const char* what;
    std::string file;   // in $XDG_CONFIG_HOME
    std::string music;  // empty: none
    std::string pictures;
  };
  const std::string h = home.string();
  // In the second case the later of two music lines wins, the file's \" becomes a plain quote, the
  // spaces before XDG_PICTURES_DIR do no harm, and a bare "$HOME" gives the home folder itself. In
  // the third, "Music" is quoted but relative and $HOME/Pictures is unquoted, so neither gives a
  // folder.
  const Case cases[] = {
      {"the usual file",
       "# written by xdg-user-dirs-update\nXDG_MUSIC_DIR=\"$HOME/Music\"\nXDG_PICTURES_DIR=\"$HOME/Bilder\"\n", h + "/Music",
       h + "/Bilder"},
      {"absolute paths, escapes and the last line winning",
       "XDG_MUSIC_DIR=\"/srv/one\"\nXDG_MUSIC_DIR=\"/srv/my \\\"tunes\\\"\"\n  XDG_PICTURES_DIR=\"$HOME\"\n",
       "/srv/my \"tunes\"", h},
      {"relative or unquoted values count for nothing", "XDG_MUSIC_DIR=\"Music\"\nXDG_PICTURES_DIR=$HOME/Pictures\n", "", ""},
      {"no file", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Environment set_config("XDG_CONFIG_HOME", config.string());
    // The case before may have left its file here, and "no file" needs it gone. Removing a file
    // that does not exist is no error.
    std::filesystem::remove(config / "user-dirs.dirs");
    // An empty text means that no file is written at all, not that an empty one is.
    if (!c.file.empty()) test_support::write_file(config / "user-dirs.dirs", c.file);
    auto music = user_folder(UserFolder::Music);
    auto pictures = user_folder(UserFolder::Pictures);
    if (c.music.empty()) {
      // This must end the test if a folder came back, since the next line reads the error.
      ASSERT_FALSE(music);
      EXPECT_EQ(music.error(), "XDG_MUSIC_DIR is not set in " + (config / "user-dirs.dirs").string());
    } else {
      // On a failure value_or gives an empty path, so the comparison fails with a message instead
      // of reading a value that is not there.
      EXPECT_EQ(music.value_or(""), c.music);
    }
    if (c.pictures.empty()) {
      EXPECT_FALSE(pictures);
    } else {
      EXPECT_EQ(pictures.value_or(""), c.pictures);
    }
  }
  // Without XDG_CONFIG_HOME the file is in ~/.config.
  Environment unset_config("XDG_CONFIG_HOME", "");
  // XDG_CONFIG_HOME is now set to "" rather than removed, so this part also holds that an empty
  // value counts as unset.
  std::filesystem::create_directories(home / ".config");
  test_support::write_file(home / ".config" / "user-dirs.dirs", "XDG_MUSIC_DIR=\"$HOME/Musik\"\n");
  EXPECT_EQ(user_folder(UserFolder::Music).value_or(""), h + "/Musik");
  EXPECT_FALSE(user_folder(UserFolder::Downloads));
  // The file is replaced between two calls in one process and the new text must show, so an answer
  // cannot be kept from an earlier read. The key says DOWNLOAD, without the S of the enumerator.
  test_support::write_file(home / ".config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n");
  EXPECT_EQ(user_folder(UserFolder::Downloads).value_or(""), h + "/Fetched");
}

// What is planted at the file's name never holds the host: a FIFO (the desktop never writes one)
// or a folder is refused without waiting for a writer, and so is an endless or huge file. A link
// is followed, as the desktop follows it, but must lead to a regular file too.
TEST(UserFolders, AFileThatIsNoRegularFileIsRefusedWithoutWaiting) {
  test_support::ScratchDir scratch;
  const auto home = scratch / "home", config = scratch / "config", elsewhere = scratch / "elsewhere";
  const auto file = config / "user-dirs.dirs";
  std::filesystem::create_directories(home);
  std::filesystem::create_directories(elsewhere);
  // The link targets lie outside the config folder because that folder is wiped before each case.
  test_support::write_file(elsewhere / "dirs", "XDG_MUSIC_DIR=\"/srv/linked\"\n");
  ASSERT_EQ(::mkfifo((elsewhere / "fifo").c_str(), 0600), 0);

  enum class Planted { Fifo, LinkToFifo, Folder, Huge, LinkToFile };
  struct Case {
    const char* what;
    Planted planted;
    std::string answer;  // the music folder, or why there is none
  };
  // The path in the message is the one under the config folder, for links too: the refusal names
  // the link and not what it leads to.
  const std::string refused = "failed to read " + file.string() + ": ";
  const Case cases[] = {
      {"a FIFO", Planted::Fifo, refused + "it is not a regular file"},
      {"a link to a FIFO", Planted::LinkToFifo, refused + "it is not a regular file"},
      {"a folder", Planted::Folder, refused + "it is not a regular file"},
      {"a file past the most", Planted::Huge, refused + "it is larger than 65536 bytes"},
      {"a link to a file", Planted::LinkToFile, "/srv/linked"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // remove_all deletes a link itself and does not follow it, so the targets in the other folder
    // stay for later cases.
    std::filesystem::remove_all(config);
    std::filesystem::create_directories(config);
    switch (c.planted) {
      case Planted::Fifo: ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); break;
      case Planted::LinkToFifo: std::filesystem::create_symlink(elsewhere / "fifo", file); break;
      case Planted::Folder: std::filesystem::create_directories(file); break;
      case Planted::Huge:
        // The text is one good line of 28 bytes followed by kMaxUserDirsBytes filler bytes, so it
        // is 28 bytes past the most. The good line comes first to show that a file too large is
        // refused whole, not read up to the limit.
        test_support::write_file(file, "XDG_MUSIC_DIR=\"$HOME/Music\"\n" + std::string(kMaxUserDirsBytes, '#'));
        break;
      case Planted::LinkToFile: std::filesystem::create_symlink(elsewhere / "dirs", file); break;
    }
    const std::string answer = test_support::answer_within_bound([&] {
      Environment set_home("HOME", home.string());
      Environment set_config("XDG_CONFIG_HOME", config.string());
      auto music = user_folder(UserFolder::Music);
      // Folder and refusal are folded into one string, so a single comparison serves both kinds of
      // case.
      return music ? music->string() : music.error();
    });
    EXPECT_EQ(answer, c.answer);
  }
}

}  // namespace
}  // namespace shell
