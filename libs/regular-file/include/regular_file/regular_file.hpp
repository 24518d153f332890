#pragma once
// Opening a file that must be a regular file: the open never waits (a FIFO without a peer, a
// device), and whatever else the name turns out to be is refused before a byte moves, so
// something planted at a predictable name can neither hold the thread nor take the data.

#include <sys/stat.h>

#include <expected>
#include <string>
#include <string_view>

namespace regular_file {

// The one refusal of a file that is not a regular file, or a link where none may be.
inline constexpr std::string_view kNotRegular = "it is not a regular file";

struct Opened {
  int fd = -1;  // the caller's to close; blocking again
  struct ::stat info {};
};

// openat(folder, name, flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, mode); with O_NOFOLLOW in
// `flags` a link at `name` is refused too. Fails with kNotRegular or the operating system's
// error text alone, and errno is still the open's when the open itself failed (ENOENT: nothing
// is at `name`); nothing stays open on failure.
std::expected<Opened, std::string> open_at(int folder, const char* name, int flags, ::mode_t mode = 0);

}  // namespace regular_file
