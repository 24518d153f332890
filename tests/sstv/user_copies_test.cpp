// Copies into the user's music and pictures folders: the names they get, the albums, and the
// addresses that name nothing.

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "scratch_dir.hpp"
#include "sstv/folders.hpp"
#include "sstv/user_copies.hpp"

namespace sstv {
namespace {

namespace fs = std::filesystem;

// The user's folders of these tests: music and pictures in a scratch home.
fs::path g_home;
// Takes no state of its own, so it reads the home that the latest Rig put in g_home. It only names
// the folder: Rig makes neither Music nor Pictures, so saving has to create them.
std::expected<fs::path, std::string> folders_here(shell::UserFolder folder) {
  return g_home / (folder == shell::UserFolder::Music ? "Music" : "Pictures");
}
// Stands for a system without these folders; its text turns up in brackets in the refusal.
std::expected<fs::path, std::string> no_folders(shell::UserFolder) { return std::unexpected(std::string("not set")); }

struct Rig {
  Rig() {
    fs::create_directories(home);
    g_home = home;
    fs::create_directories(Folders::folder(root, Folder::Pictures));
    // The recording and the picture both lie in the Pictures folder under the same stem, and their
    // differing contents tell which one was copied.
    test_support::write_file(Folders::folder(root, Folder::Pictures) / "1-m.wav", "RIFF sound");
    test_support::write_file(Folders::folder(root, Folder::Pictures) / "1-m.png", "PNG picture");
    // Planted: a link out of the folder and a FIFO that no one writes.
    test_support::write_file(scratch / "secret", "not ours");
    // The link's target exists and can be read, so only a check of the link itself can refuse it.
    // The FIFO would block a plain open for reading, as nothing ever writes to it.
    fs::create_symlink(scratch / "secret", Folders::folder(root, Folder::Pictures) / "1-link.wav");
    ::mkfifo((Folders::folder(root, Folder::Pictures) / "1-fifo.png").c_str(), 0600);
  }
  // Declared before root and home, which are built from it. Members are set up in this order,
  // before the constructor's body uses them.
  test_support::ScratchDir scratch;
  const fs::path root = scratch / "data", home = scratch / "home";
};

TEST(UserCopies, NamesNeverOverwrite) {
  Rig rig;
  struct Case {
    const char* what;
    // The saves are stored and run only in the loop below, because the numbered names depend on
    // their order.
    std::function<std::expected<std::string, std::string>()> save;
    fs::path expected;
  };
  const fs::path music = rig.home / "Music" / "Pellucor SSTV", pictures = rig.home / "Pictures";
  // The inner function outlives this call, so it holds `name` by value; a reference to the
  // parameter would dangle by the time the loop runs it.
  auto recording = [&](const char* name) {
    return [&, name] { return save_recording(rig.root, "sstv://localhost/pictures/1-m.wav", name, folders_here); };
  };
  auto picture = [&](const char* album, const char* name) {
    return [&, album, name] {
      return save_to_photos(rig.root, "/pictures/1-m.png", album, name, folders_here);
    };
  };
  const Case cases[] = {
      {"a recording", recording("My recording"), music / "My recording.wav"},
      {"the same name again", recording("My recording"), music / "My recording (2).wav"},
      {"and again", recording("My recording"), music / "My recording (3).wav"},
      {"a picture in an album", picture("Field day", "Pic"), pictures / "Field day" / "Pic.png"},
      {"an album that climbs out", picture("../x", "Pic"), pictures / "x" / "Pic.png"},
      {"no album", picture("", "Pic"), pictures / "Pellucor SSTV" / "Pic.png"},
      {"a name of nothing usable", picture("", "???"), pictures / "Pellucor SSTV" / "SSTV.png"},
  };
  for (const auto& c : cases) {
    auto saved = c.save();
    ASSERT_TRUE(saved) << c.what << ": " << saved.error();
    EXPECT_EQ(*saved, c.expected.string()) << c.what;
    EXPECT_TRUE(fs::is_regular_file(c.expected)) << c.what;
  }
  // The numbered copy holds the recording's bytes, not just a reserved name.
  EXPECT_EQ(test_support::read_file(music / "My recording (2).wav"), "RIFF sound");
  // A dangling link holds its name as well.
  fs::create_symlink(rig.home / "gone", pictures / "Pellucor SSTV" / "Link.png");
  // fs::exists follows a link and answers false for this one, so a test with it alone would take
  // "Link.png" for free. The save must give "Link (2).png" instead.
  EXPECT_EQ(*save_to_photos(rig.root, "/pictures/1-m.png", "", "Link", folders_here),
            (pictures / "Pellucor SSTV" / "Link (2).png").string());
}

TEST(UserCopies, Refusals) {
  Rig rig;
  struct Case {
    std::function<std::expected<std::string, std::string>()> save;
    std::string error;
  };
  // The first two addresses lie outside /pictures/ and are refused as naming nothing. The next two
  // have a good source but no folder to go to. The last three fail on the source: one is missing,
  // and the link and the FIFO are not regular files.
  const Case cases[] = {
      {[&] { return save_to_photos(rig.root, "file:///etc/passwd", "", "x", folders_here); },
       "Could not save: no such picture"},
      {[&] { return save_recording(rig.root, "sstv://localhost/elsewhere/1-m.wav", "x", folders_here); },
       "Could not save: no such recording"},
      {[&] { return save_recording(rig.root, "/pictures/1-m.wav", "x", no_folders); },
       "Could not save: this computer has no Music folder (not set)"},
      {[&] { return save_to_photos(rig.root, "/pictures/1-m.png", "", "x", no_folders); },
       "Could not save: this computer has no Pictures folder (not set)"},
      {[&] { return save_recording(rig.root, "/pictures/missing.wav", "x", folders_here); },
       "Could not save: No such file or directory (os error 2)"},
      {[&] { return save_recording(rig.root, "/pictures/1-link.wav", "x", folders_here); },
       "Could not save: it is not a regular file"},
      {[&] { return save_to_photos(rig.root, "/pictures/1-fifo.png", "", "x", folders_here); },
       "Could not save: it is not a regular file"},
  };
  for (const auto& c : cases) {
    auto saved = c.save();
    ASSERT_FALSE(saved) << c.error;
    EXPECT_EQ(saved.error(), c.error);
  }
  // Each row asks for the name "x", so these two paths are where a refused save would have left a
  // file, even an empty one.
  EXPECT_FALSE(fs::exists(rig.home / "Music" / "Pellucor SSTV" / "x.wav"));
  EXPECT_FALSE(fs::exists(rig.home / "Pictures" / "Pellucor SSTV" / "x.png"));
}

}  // namespace
}  // namespace sstv
