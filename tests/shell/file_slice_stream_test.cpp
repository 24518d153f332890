// The stream a served file is read through: exactly its stretch of the file, read as WebKit
// reads it (asynchronously, piece by piece, across the stream's own blocks), and a file that
// ends early fails instead of answering short.

#include "shell/file_slice_stream.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include <gio/gio.h>

namespace shell {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kFiveGiB = 5ull << 30;

class FileSliceStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path = fs::temp_directory_path() / ("file-slice-" + std::to_string(::getpid()));
    // Sparse: five GiB of zeros that take no room, with marks at the start and past 4 GiB.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "0123456789", 10, 0), 10);
    ASSERT_EQ(::pwrite(fd, "far", 3, (4ull << 30) + 7), 3);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kFiveGiB)), 0);
    ::close(fd);
  }
  void TearDown() override { fs::remove(path); }

  // All of the stream, read in pieces of `piece` bytes through the main loop.
  std::expected<std::string, std::string> read_all(std::uint64_t offset, std::uint64_t length, gsize piece) {
    auto file = common::open_regular(path);
    if (!file) return std::unexpected(file.error());
    Reading reading{file_slice_stream_new(std::move(file->fd), offset, length), std::vector<char>(piece), {}, {}, false};
    reading.next();
    while (!reading.done) g_main_context_iteration(nullptr, TRUE);
    g_object_unref(reading.stream);
    if (!reading.error.empty()) return std::unexpected(reading.error);
    return reading.got;
  }

  struct Reading {
    GInputStream* stream;
    std::vector<char> buffer;
    std::string got;
    std::string error;
    bool done = false;

    void next() { g_input_stream_read_async(stream, buffer.data(), buffer.size(), G_PRIORITY_DEFAULT, nullptr, on_read, this); }

    static void on_read(GObject* source, GAsyncResult* result, gpointer data) {
      auto* self = static_cast<Reading*>(data);
      GError* error = nullptr;
      gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &error);
      if (n <= 0) {
        if (error) self->error = error->message;
        g_clear_error(&error);
        self->done = true;
        return;
      }
      self->got.append(self->buffer.data(), static_cast<std::size_t>(n));
      self->next();
    }
  };

  fs::path path;
};

// `length` zero bytes with `text` at `at`.
std::string spread(std::size_t length, std::size_t at, std::string_view text) {
  std::string out(length, '\0');
  out.replace(at, text.size(), text);
  return out;
}

TEST_F(FileSliceStreamTest, GivesExactlyItsStretchOfTheFile) {
  struct Case {
    std::uint64_t offset;
    std::uint64_t length;
    gsize piece;
    std::string expected;
  };
  const Case cases[] = {
      {0, 10, 4, "0123456789"},
      {3, 4, 64, "3456"},
      {8, 5, 2, std::string("89") + std::string(3, '\0')},
      {10, 0, 8, ""},
      {(4ull << 30) + 5, 7, 3, std::string(2, '\0') + "far" + std::string(2, '\0')},
      {kFiveGiB - 2, 2, 8, std::string(2, '\0')},
      // Over several of the stream's blocks, asked for as WebKit asks.
      {(4ull << 30) - (2ull << 20), 3ull << 20, 8192, spread(3ull << 20, (2ull << 20) + 7, "far")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.offset << "+" << c.length);
    auto got = read_all(c.offset, c.length, c.piece);
    ASSERT_TRUE(got) << got.error();
    EXPECT_TRUE(*got == c.expected) << "got " << got->size() << " bytes, not the " << c.expected.size() << " expected";
  }
}

TEST_F(FileSliceStreamTest, AFileThatEndsEarlyFailsTheRead) {
  auto got = read_all(kFiveGiB - 4, 10, 8);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "the file ended before its served bytes");
}

}  // namespace
}  // namespace shell
