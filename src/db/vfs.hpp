#pragma once
// The encrypting VFS: the process's default SQLite VFS, reading and writing the on-disk format
// of SQLite3 Multiple Ciphers (default cipher) for databases keyed with `PRAGMA hexkey`.
// Unkeyed databases pass through unchanged; temporary files stay in memory.

namespace db {

// Registers the VFS as the default one; safe to call any number of times from any thread.
void register_encrypting_vfs();

// The name of the operating system's own VFS that ours wraps (for plain, unencrypted files).
const char* plain_vfs_name();

}  // namespace db
