#pragma once
// The encrypting VFS: the process's default SQLite VFS, reading and writing the on-disk format
// of SQLite3 Multiple Ciphers (default cipher) for databases keyed with `PRAGMA hexkey`.
// Unkeyed databases pass through unchanged; temporary files stay in memory.

#include <cstddef>

namespace db {

// The most the temporary files of every connection hold together (temporary tables and
// indexes, sorts and statement journals that spill, the working copy of a VACUUM): past it a
// write fails and the statement with "database or disk is full". A VACUUM needs a copy of the
// whole database, so it works on databases up to about this size.
inline constexpr std::size_t kTempFilesBudget = std::size_t{128} << 20;

// Registers the VFS as the default one; safe to call any number of times from any thread.
void register_encrypting_vfs();

// The name of the operating system's own VFS that ours wraps (for plain, unencrypted files).
const char* plain_vfs_name();

}  // namespace db
