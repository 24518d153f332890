// The user's music, pictures and downloads folders from the desktop's user-dirs file, in a scratch home.

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "scratch_dir.hpp"
#include "shell/user_folders.hpp"

namespace shell {
namespace {

class Environment {
 public:
  Environment(const char* name, const std::string& value) : name_(name) {
    if (const char* before = std::getenv(name)) before_ = before;
    ::setenv(name, value.c_str(), 1);
  }
  ~Environment() {
    if (before_) ::setenv(name_, before_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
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
    std::filesystem::remove(config / "user-dirs.dirs");
    if (!c.file.empty()) test_support::write_file(config / "user-dirs.dirs", c.file);
    auto music = user_folder(UserFolder::Music);
    auto pictures = user_folder(UserFolder::Pictures);
    if (c.music.empty()) {
      ASSERT_FALSE(music);
      EXPECT_EQ(music.error(), "XDG_MUSIC_DIR is not set in " + (config / "user-dirs.dirs").string());
    } else {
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
  std::filesystem::create_directories(home / ".config");
  test_support::write_file(home / ".config" / "user-dirs.dirs", "XDG_MUSIC_DIR=\"$HOME/Musik\"\n");
  EXPECT_EQ(user_folder(UserFolder::Music).value_or(""), h + "/Musik");
  EXPECT_FALSE(user_folder(UserFolder::Downloads));
  test_support::write_file(home / ".config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n");
  EXPECT_EQ(user_folder(UserFolder::Downloads).value_or(""), h + "/Fetched");
}

}  // namespace
}  // namespace shell
