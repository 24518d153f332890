#pragma once
// A stream over a stretch of an opened file, read a block at a time by GIO's worker threads:
// WebKit reads a served file in pieces, the main thread never waits for the disk, and no more
// than one block of the file is held at once.

#include <cstdint>

#include "common/regular_file.hpp"

typedef struct _GInputStream GInputStream;

namespace shell {

// The `length` bytes of `fd` from `offset` on, then the end of the stream. A file that ends
// before them fails the read that finds it out ("the file ended before its served bytes"),
// so a shortened file is never served as a shorter answer. (transfer full)
GInputStream* file_slice_stream_new(common::OwnedFd fd, std::uint64_t offset, std::uint64_t length);

}  // namespace shell
