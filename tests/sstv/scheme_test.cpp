// The sstv URI scheme: statuses, types and headers for the addresses the page may ask for.

#include "sstv/scheme.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "scratch_dir.hpp"
#include "served_bytes.hpp"

namespace sstv {
namespace {

namespace fs = std::filesystem;

// Each request asks for a range of four bytes. If serve honoured it, the robot picture would come
// back as "pict" and fail against its 13 bytes, "picture bytes".
shell::SchemeRequest request(std::string uri) {
  shell::SchemeRequest r;
  r.uri = std::move(uri);
  r.method = "GET";
  r.headers = {{"Range", "bytes=0-3"}};  // ignored: the whole file comes
  return r;
}

TEST(Scheme, StatusesAndBodies) {
  test_support::ScratchDir dir;
  const fs::path& root = dir.path();
  // One call makes the sstv folder that the next files go into and, inside it, a folder whose name
  // ends in .png, so that its 404 rests on what it is and not on its extension.
  fs::create_directories(root / "sstv" / "folder.png");
  fs::create_directories(root / "sstv-live");
  test_support::write_file(root / "sstv" / "1000-robot-36.png", "picture bytes");
  test_support::write_file(root / "sstv" / "a b.png", "spaced");
  test_support::write_file(root / "sstv" / "X.WAV", "sound");
  fs::create_directories(root / "sstv-send");
  test_support::write_file(root / "sstv-send" / "plain", "no extension");
  // Lies beside the served folders, not in one. Were the link to it followed, that case would get
  // 200 and the body "secret".
  test_support::write_file(root / "key.plain", "secret");
  // Planted where a picture would be: a link out of the folder and a FIFO that no one writes.
  fs::create_symlink(root / "key.plain", root / "sstv" / "1-link.png");
  // Opening a FIFO to read normally blocks until someone opens it to write, so serving this one
  // could hang the test. The assertion matters: without the FIFO, the 404 would come from a
  // missing file and show nothing.
  ASSERT_EQ(::mkfifo((root / "sstv" / "1-fifo.wav").c_str(), 0600), 0);

  struct Case {
    std::string uri;
    int status;
    std::string type;
    std::string body;
  };
  // The first path part picks the folder, and its case counts: pictures stands for sstv, Pictures
  // for nothing. A query or fragment is dropped and %20 is decoded before the file is looked up.
  const Case cases[] = {
      {"sstv://localhost/pictures/1000-robot-36.png", 200, "image/png", "picture bytes"},
      {"sstv://localhost/pictures/1000-robot-36.png?v=2", 200, "image/png", "picture bytes"},
      {"sstv://localhost/pictures/1000-robot-36.png#top", 200, "image/png", "picture bytes"},
      {"sstv://localhost/pictures/a%20b.png", 200, "image/png", "spaced"},
      {"sstv://localhost/pictures/X.WAV", 200, "audio/wav", "sound"},
      {"sstv://localhost/send/plain", 200, "application/octet-stream", "no extension"},
      {"sstv://localhost/live/sstv-live-0.png", 404, "", ""},
      {"sstv://localhost/etc/passwd", 404, "", ""},
      {"sstv://localhost/pictures/..%2F..%2Fkey.plain", 404, "", ""},
      {"sstv://localhost/pictures/", 404, "", ""},
      {"sstv://localhost/pictures/folder.png", 404, "", ""},
      {"sstv://localhost/pictures/1-link.png", 404, "", ""},
      {"sstv://localhost/pictures/1-fifo.wav", 404, "", ""},
      {"sstv://localhost/Pictures/1000-robot-36.png", 404, "", ""},
      {"sstv://localhost", 404, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    const auto response = serve(&root, request(c.uri));
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.mime, c.type);
    EXPECT_EQ(test_support::served_bytes(response), c.body);
    // A file is served from where it lies, never copied into the answer.
    EXPECT_TRUE(response.body.empty());
    EXPECT_EQ(response.file != nullptr, c.status == 200);
    if (c.status == 200) {
      EXPECT_EQ(response.headers, (std::vector<std::pair<std::string, std::string>>{
                                      {"Content-Type", c.type},
                                      {"Access-Control-Allow-Origin", "*"},
                                      {"Cache-Control", "no-store"}}));
    } else {
      // So that a page's fetch sees the 404.
      EXPECT_EQ(response.headers,
                (std::vector<std::pair<std::string, std::string>>{{"Access-Control-Allow-Origin", "*"}}));
    }
  }
}

// A null root stands for a manager not made yet: the answer is 503 and, unlike the 404s, carries
// no header at all.
TEST(Scheme, NotReadyBeforeTheManagerExists) {
  const auto response = serve(nullptr, request("sstv://localhost/pictures/1000-robot-36.png"));
  EXPECT_EQ(response.status, 503);
  EXPECT_TRUE(response.body.empty());
  EXPECT_TRUE(response.headers.empty());
}

TEST(Scheme, ContentTypes) {
  struct Case {
    std::string name;
    std::string type;
  };
  // Letter case in the extension is ignored, and the last extension decides, so a.png.part is no
  // picture. The lone byte 0xff is not valid UTF-8, and that name gets the general type in spite
  // of its .png.
  const Case cases[] = {
      {"a.png", "image/png"},   {"a.PNG", "image/png"},   {"a.jpg", "image/jpeg"},
      {"a.JpEg", "image/jpeg"}, {"a.gif", "image/gif"},   {"a.webp", "image/webp"},
      {"a.bmp", "image/bmp"},   {"a.wav", "audio/wav"},   {"a.txt", "application/octet-stream"},
      {"a", "application/octet-stream"}, {"a.png.part", "application/octet-stream"},
      {"\xff.png", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(content_type(c.name), c.type) << c.name;
}

}  // namespace
}  // namespace sstv
