// Pictures waiting to be sent: the page's kept picture and the user's picked photo, with the
// refusals that keep a pipe, a device, a folder or a file of the wrong kind from being copied.

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/base64.hpp"
#include "scratch_dir.hpp"
#include "sstv/folders.hpp"
#include "sstv/pictures_to_send.hpp"

namespace sstv {
namespace {

namespace fs = std::filesystem;

// A folder that does not exist gives an empty list, not an exception, which lets the refusal test
// ask about a folder that may never have been made. The order of entries is unspecified, so
// compare whole lists only when one name is expected.
std::vector<std::string> files_in(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder, ignored)) names.push_back(entry.path().filename().string());
  return names;
}

TEST(PicturesToSend, TheKeptPictureIsTheOnlyOne) {
  test_support::ScratchDir root;
  auto first = keep_picture(root.path(), common::base64_encode(std::string_view("not even a PNG")));
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(first->starts_with("sstv://localhost/send/picture-") && first->ends_with(".png")) << *first;
  const auto kept = Folders::resolve(root.path(), *first);
  ASSERT_TRUE(kept);
  EXPECT_EQ(test_support::read_file(*kept), "not even a PNG") << "the bytes are kept as they are";

  // The next keep empties the folder first; text that is not Base64 changes nothing.
  test_support::write_file(kept->parent_path() / "other.png", "x");
  // The folder holds two files at this point, the kept picture and other.png. Both must survive
  // the refusal, so the text has to be decoded before the folder is emptied.
  auto bad = keep_picture(root.path(), "not base64!");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("invalid base64: ")) << bad.error();
  EXPECT_EQ(files_in(kept->parent_path()).size(), 2u);
  auto second = keep_picture(root.path(), common::base64_encode(std::string_view("again")));
  ASSERT_TRUE(second);
  // The whole list is compared, so both the first picture and the stray file must be gone.
  EXPECT_EQ(files_in(kept->parent_path()), std::vector<std::string>{Folders::resolve(root.path(), *second)->filename().string()});
}

TEST(PicturesToSend, APickedPhotoIsCopiedUnderItsLowerCaseExtension) {
  test_support::ScratchDir scratch;
  // Only the home folder is made here; the data folder is left for take_photo to create.
  const auto root = scratch / "data", home = scratch / "home";
  fs::create_directories(home);
  // The first bytes matter as well as the name: a .png holding plain text is refused in the next
  // test.
  const std::string jpeg = "\xFF\xD8\xFF\xE0 and the rest of a JPEG";
  test_support::write_file(home / "Photo.JPG", jpeg);
  ::chmod((home / "Photo.JPG").c_str(), 0640);
  auto taken = take_photo(root, (home / "Photo.JPG").string());
  ASSERT_TRUE(taken) << taken.error();
  EXPECT_TRUE(taken->starts_with("sstv://localhost/picked/picked-") && taken->ends_with(".jpg")) << *taken;
  const auto copy = *Folders::resolve(root, *taken);
  EXPECT_EQ(test_support::read_file(copy), jpeg);
  // 0640 differs from the 0644 a new file usually gets, so a copy that ignored the source's bits
  // would show. The mask leaves set-ID and sticky bits out of the comparison.
  EXPECT_EQ(fs::status(copy).permissions() & fs::perms::all, fs::perms(0640)) << "permission bits come along";
}

TEST(PicturesToSend, WhatIsNotACopyablePictureIsRefused) {
  test_support::ScratchDir scratch;
  const auto root = scratch / "data", home = scratch / "home";
  fs::create_directories(home);
  // Opening a pipe that has no writer normally blocks, so a take_photo that simply opened it for
  // reading would hang here instead of failing.
  ASSERT_EQ(::mkfifo((home / "pipe.png").c_str(), 0600), 0);
  fs::create_directories(home / "folder.png");
  // The link has an acceptable name but leads to a device that never runs out of data. The refusal
  // must therefore come from what the link points to.
  fs::create_symlink("/dev/zero", home / "zero.png");
  test_support::write_file(home / "text.png", "hello, I am text\n");
  test_support::write_file(home / "real.gif", "GIF89a...");
  {
    // Over the limit without writing it: a file that is all hole.
    test_support::write_file(home / "huge.bmp", "BM");
    // One byte over is the smallest size that must be refused. The BM at the start is kept, so the
    // contents still look like a BMP and only the size is at fault.
    fs::resize_file(home / "huge.bmp", kPhotoLimit + 1);
  }
  const std::string unreadable = "That is not a picture this can read: pick a PNG, JPEG, GIF, WebP or BMP.";
  struct Case {
    std::string path;
    std::string error;
  };
  const auto at = [&](const char* name) { return (home / name).string(); };
  // The first three paths name files that do not exist, yet the answer is about the kind of
  // picture: the extension is judged before the file is looked for. A name that is only ".png"
  // counts as having no extension.
  const Case cases[] = {
      {at("photo.tiff"), unreadable},
      {at("photo"), unreadable},
      {at(".png"), unreadable},
      {at("pipe.png"), "could not read " + at("pipe.png") + ": it is not a regular file"},
      {at("folder.png"), "could not read " + at("folder.png") + ": it is not a regular file"},
      {at("zero.png"), "could not read " + at("zero.png") + ": it is not a regular file"},
      {at("text.png"), "could not read " + at("text.png") + ": it is not a PNG picture"},
      {at("huge.bmp"), "could not read " + at("huge.bmp") + ": it is larger than 64 MiB"},
      {at("missing.png"), "could not read " + at("missing.png") + ": No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    auto taken = take_photo(root, c.path);
    ASSERT_FALSE(taken) << c.path;
    EXPECT_EQ(taken.error(), c.error);
    // Every refusal must leave the folder empty, so the one photo that is accepted comes after the
    // loop.
    EXPECT_TRUE(files_in(Folders::folder(root, Folder::Picked)).empty()) << c.path;
  }
  EXPECT_TRUE(take_photo(root, at("real.gif")));
}

}  // namespace
}  // namespace sstv
