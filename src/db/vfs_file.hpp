#pragma once
// Internals of the encrypting VFS shared by its source files.

#include <array>
#include <cstdint>
#include <vector>

#include <sqlite3.h>

#include "db/page_cipher.hpp"
#include "db/page_memo.hpp"

namespace db::vfs {

// Key state of one main database file; journals and the WAL use their database's codec.
struct Codec {
  bool keyed = false;            // a hexkey was given
  bool has_key = false;          // `key` is derived for `salt`
  bool proven = false;           // a page of this database decrypted under the key
  std::vector<std::uint8_t> passphrase;
  cipher::Salt salt{};
  cipher::Key key{};
  std::uint32_t page_size = 0;
  PageMemo memo;                 // pages made or checked under `key`

  ~Codec();
  void set_passphrase(std::vector<std::uint8_t> bytes);
};

enum class Kind { main, journal, wal, other, memory };

// A temporary file's contents: an anonymous mapping of its own, grown in steps and counted
// against the temporary files' budget (kTempFilesBudget) until the file closes.
struct MemoryFile {
  std::uint8_t* data = nullptr;
  std::size_t size = 0;    // the file's size
  std::size_t mapped = 0;  // the mapping's size, as counted

  MemoryFile() = default;
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  ~MemoryFile();
};

struct File {
  sqlite3_file base;             // must stay first: SQLite hands us this pointer
  Kind kind = Kind::other;
  sqlite3_file* real = nullptr;  // the wrapped file of the OS VFS
  File* main = nullptr;          // journal and WAL: their database file
  Codec* codec = nullptr;        // main: owned
  std::vector<std::uint8_t> scratch;
  MemoryFile* memory = nullptr;  // memory: owned contents

  // The last 4-byte journal access (a record's page number) and the last WAL frame header.
  std::int64_t last_word_offset = -1;
  std::uint32_t last_word = 0;
  std::int64_t frame_header_offset = -1;
  std::array<std::uint8_t, 24> frame_header{};
  std::array<std::uint8_t, 32> wal_header{};

  int read_raw(void* buf, int amt, sqlite3_int64 off) {
    return real->pMethods->xRead(real, buf, amt, off);
  }
  int write_raw(const void* buf, int amt, sqlite3_int64 off) {
    return real->pMethods->xWrite(real, buf, amt, off);
  }
  std::uint8_t* scratch_of(std::size_t size) {
    if (scratch.size() < size) scratch.resize(size);
    return scratch.data();
  }
};

inline File* self(sqlite3_file* f) { return reinterpret_cast<File*>(f); }

inline bool is_page_size(int amt) {
  return amt >= 512 && amt <= 65536 && (amt & (amt - 1)) == 0;
}

inline std::uint32_t get_be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
inline void put_be32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

// Main database helpers used by the journal and WAL code.
// Derives the key from the salt in the database file (a new random salt for an empty file).
bool ensure_key(File& main);
// The key for decrypting a stored page: page 1 images carry their own salt.
bool key_for_stored(File& main, std::uint32_t pgno, const std::uint8_t* stored);
// True when page 1 on disk decrypts under the key.
bool prove_key(File& main);
// The stored image of a page (page 1 with the salt in bytes 0..15), valid until the next page
// of this database is sealed or opened; null when no key can be had.
const std::uint8_t* seal_page(File& main, std::uint32_t pgno, const std::uint8_t* page, std::uint32_t page_size);
// Decrypts a stored page in place; false when the key or the tag does not fit.
bool open_page(File& main, std::uint32_t pgno, std::uint8_t* page, std::uint32_t page_size);

// io_methods of each kind.
extern const sqlite3_io_methods main_methods;
extern const sqlite3_io_methods journal_methods;
extern const sqlite3_io_methods wal_methods;
extern const sqlite3_io_methods other_methods;
extern const sqlite3_io_methods memory_methods;

// Pass-through methods that every wrapped kind shares.
int pass_close(sqlite3_file* f);
int pass_read(sqlite3_file* f, void* buf, int amt, sqlite3_int64 off);
int pass_write(sqlite3_file* f, const void* buf, int amt, sqlite3_int64 off);
int pass_truncate(sqlite3_file* f, sqlite3_int64 size);
int pass_sync(sqlite3_file* f, int flags);
int pass_file_size(sqlite3_file* f, sqlite3_int64* size);
int pass_lock(sqlite3_file* f, int level);
int pass_unlock(sqlite3_file* f, int level);
int pass_check_reserved_lock(sqlite3_file* f, int* out);
int pass_file_control(sqlite3_file* f, int op, void* arg);
int pass_sector_size(sqlite3_file* f);
int pass_device_characteristics(sqlite3_file* f);
int pass_shm_map(sqlite3_file* f, int region, int size, int extend, void volatile** out);
int pass_shm_lock(sqlite3_file* f, int offset, int n, int flags);
void pass_shm_barrier(sqlite3_file* f);
int pass_shm_unmap(sqlite3_file* f, int delete_flag);

// Pass-through entries around the given read, write and file control. Version 2: no xFetch, so
// SQLite never maps the file into memory and every page goes through xRead.
constexpr sqlite3_io_methods wrapped_methods(int (*read)(sqlite3_file*, void*, int, sqlite3_int64),
                                             int (*write)(sqlite3_file*, const void*, int, sqlite3_int64),
                                             int (*file_control)(sqlite3_file*, int, void*)) {
  return sqlite3_io_methods{
      .iVersion = 2,
      .xClose = pass_close,
      .xRead = read,
      .xWrite = write,
      .xTruncate = pass_truncate,
      .xSync = pass_sync,
      .xFileSize = pass_file_size,
      .xLock = pass_lock,
      .xUnlock = pass_unlock,
      .xCheckReservedLock = pass_check_reserved_lock,
      .xFileControl = file_control,
      .xSectorSize = pass_sector_size,
      .xDeviceCharacteristics = pass_device_characteristics,
      .xShmMap = pass_shm_map,
      .xShmLock = pass_shm_lock,
      .xShmBarrier = pass_shm_barrier,
      .xShmUnmap = pass_shm_unmap,
      .xFetch = nullptr,
      .xUnfetch = nullptr,
  };
}

}  // namespace db::vfs
