/*
 * Puts a layer between SQLite and the operating system's VFS and makes it the default. Opening a
 * file sorts it by its open flags and gives it the method table of its kind, which decides whether
 * its bytes are transformed, kept in memory or handed straight on. A journal or WAL is tied to its
 * main file, whose codec it borrows. Registration has to come before the first open, since the
 * forwarding functions go through the shared os_vfs pointer.
 */
#include "db/vfs.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include <sodium.h>

#include "db/vfs_file.hpp"

namespace db {
namespace vfs {
namespace {

sqlite3_vfs our_vfs{};
sqlite3_vfs* os_vfs = nullptr;

// Rounded up to a multiple of 16 so that the OS file placed right behind our File is aligned: a
// File of 200 bytes would take 208.
constexpr std::size_t kFileSpace = (sizeof(File) + 15) & ~std::size_t{15};

constexpr int kMemoryFlags = SQLITE_OPEN_TEMP_DB | SQLITE_OPEN_TEMP_JOURNAL |
                             SQLITE_OPEN_TRANSIENT_DB | SQLITE_OPEN_SUBJOURNAL;

// Whatever is no database, journal or WAL is passed through untransformed; a super-journal, for
// one, lists journal names and holds no page images.
Kind kind_of(int flags) {
  if (flags & SQLITE_OPEN_MAIN_DB) return Kind::main;
  if (flags & SQLITE_OPEN_MAIN_JOURNAL) return Kind::journal;
  if (flags & SQLITE_OPEN_WAL) return Kind::wal;
  return Kind::other;
}

const sqlite3_io_methods* methods_of(Kind kind) {
  switch (kind) {
    case Kind::main: return &main_methods;
    case Kind::journal: return &journal_methods;
    case Kind::wal: return &wal_methods;
    case Kind::memory: return &memory_methods;
    case Kind::other: break;
  }
  return &other_methods;
}

// A journal of a keyed database is only played back under a key that has been shown to fit: a
// wrong key must fail the open and leave database and journal untouched. The proof is page 1 of
// the database or else the journal's first record; a journal without a whole record has nothing
// to write back and is left to SQLite.
bool journal_key_fits(File& journal) {
  File& main = *journal.main;
  if (!main.codec->keyed || main.codec->proven || prove_key(main)) return true;
  static constexpr std::uint8_t kMagic[8] = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};
  std::uint8_t header[28] = {};
  // A journal just created is empty, so this read comes up short; that counts as fitting, or no
  // keyed database could start a journal.
  if (journal.read_raw(header, sizeof header, 0) != SQLITE_OK || std::memcmp(header, kMagic, 8) != 0) return true;
  const std::uint32_t sector = get_be32(header + 20);
  const std::uint32_t page_size = get_be32(header + 24);
  // Bounds the allocation below to 65540 bytes; a page size of 2^31 or more turns negative in the
  // cast and is refused too.
  if (!is_page_size(static_cast<int>(page_size)) || sector < 32 || sector > 65536) return true;
  std::vector<std::uint8_t> record(page_size + 4);
  // The first record follows the header, which fills one sector: with sector 512 and page size
  // 4096 this reads 4100 bytes at 512, the page number first and the image from 516.
  if (journal.read_raw(record.data(), static_cast<int>(record.size()), sector) != SQLITE_OK) return true;
  return open_page(main, get_be32(record.data()), record.data() + 4, page_size);
}

int x_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  // SQLite supplies raw memory of szOsFile bytes, so the File is built in place and its destructor
  // has to be called by hand.
  File* f = new (file) File{};
  f->base.pMethods = nullptr;
  if (flags & kMemoryFlags) {
    f->kind = Kind::memory;
    f->memory = new MemoryFile();
    f->base.pMethods = &memory_methods;
    if (out_flags) *out_flags = flags;
    return SQLITE_OK;
  }
  f->kind = kind_of(flags);
  f->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + kFileSpace);
  // Cleared so that a failed open can be told apart below: methods set despite the error mean the
  // OS file still has to be closed.
  f->real->pMethods = nullptr;
  int rc = os_vfs->xOpen(os_vfs, name, f->real, flags, out_flags);
  if (rc != SQLITE_OK) {
    if (f->real->pMethods) f->real->pMethods->xClose(f->real);
    f->~File();
    file->pMethods = nullptr;
    return rc;
  }
  if (f->kind == Kind::main) {
    f->codec = new Codec();
  } else if (f->kind == Kind::journal || f->kind == Kind::wal) {
    // This lookup works only on a name that SQLite itself passed to xOpen for a journal or WAL.
    // Without a main file there is no codec to borrow, so the file falls back to plain
    // pass-through, and the journal and WAL kinds can count on main being set.
    f->main = self(sqlite3_database_file_object(name));
    if (f->main == nullptr || f->main->kind != Kind::main) f->kind = Kind::other, f->main = nullptr;
  }
  f->base.pMethods = methods_of(f->kind);
  // Checked last, because it needs the opened file and its main link. On failure pass_close has
  // already destroyed the File, and the null methods keep SQLite from closing it a second time.
  if (f->kind == Kind::journal && !journal_key_fits(*f)) {
    pass_close(file);
    file->pMethods = nullptr;
    return SQLITE_NOTADB;
  }
  return SQLITE_OK;
}

// The forwards hand over os_vfs instead of the VFS they were called with, since the OS code may
// keep private data in its own object.
int x_delete(sqlite3_vfs*, const char* name, int sync_dir) { return os_vfs->xDelete(os_vfs, name, sync_dir); }
int x_access(sqlite3_vfs*, const char* name, int flags, int* out) { return os_vfs->xAccess(os_vfs, name, flags, out); }
int x_full_pathname(sqlite3_vfs*, const char* name, int n, char* out) {
  return os_vfs->xFullPathname(os_vfs, name, n, out);
}
void* x_dl_open(sqlite3_vfs*, const char* name) { return os_vfs->xDlOpen(os_vfs, name); }
void x_dl_error(sqlite3_vfs*, int n, char* out) { os_vfs->xDlError(os_vfs, n, out); }
void (*x_dl_sym(sqlite3_vfs*, void* handle, const char* sym))(void) { return os_vfs->xDlSym(os_vfs, handle, sym); }
void x_dl_close(sqlite3_vfs*, void* handle) { os_vfs->xDlClose(os_vfs, handle); }
int x_randomness(sqlite3_vfs*, int n, char* out) { return os_vfs->xRandomness(os_vfs, n, out); }
int x_sleep(sqlite3_vfs*, int us) { return os_vfs->xSleep(os_vfs, us); }
int x_current_time(sqlite3_vfs*, double* out) { return os_vfs->xCurrentTime(os_vfs, out); }
int x_get_last_error(sqlite3_vfs*, int n, char* out) { return os_vfs->xGetLastError(os_vfs, n, out); }
int x_current_time_int64(sqlite3_vfs*, sqlite3_int64* out) { return os_vfs->xCurrentTimeInt64(os_vfs, out); }
int x_set_system_call(sqlite3_vfs*, const char* name, sqlite3_syscall_ptr ptr) {
  return os_vfs->xSetSystemCall(os_vfs, name, ptr);
}
sqlite3_syscall_ptr x_get_system_call(sqlite3_vfs*, const char* name) { return os_vfs->xGetSystemCall(os_vfs, name); }
const char* x_next_system_call(sqlite3_vfs*, const char* name) { return os_vfs->xNextSystemCall(os_vfs, name); }

void register_once() {
  // sodium_init returns 1 when the library is already initialised, so only a negative result is a
  // failure.
  if (sodium_init() < 0 || sqlite3_initialize() != SQLITE_OK) {
    std::fputs("db: the crypto or SQL library failed to initialise\n", stderr);
    std::abort();
  }
  // Has to be looked up before ours is registered: afterwards the default would be our_vfs, and
  // each forward would call itself.
  os_vfs = sqlite3_vfs_find(nullptr);
  // The system-call entries forwarded above exist only from version 3 of the structure.
  if (os_vfs == nullptr || os_vfs->iVersion < 3) {
    std::fputs("db: no usable operating-system VFS\n", stderr);
    std::abort();
  }
  our_vfs.iVersion = 3;
  // SQLite allocates this much for each file, enough for our File and the OS file behind it.
  our_vfs.szOsFile = static_cast<int>(kFileSpace) + os_vfs->szOsFile;
  our_vfs.mxPathname = os_vfs->mxPathname;
  our_vfs.zName = "pellucor-mc";
  our_vfs.xOpen = x_open;
  our_vfs.xDelete = x_delete;
  our_vfs.xAccess = x_access;
  our_vfs.xFullPathname = x_full_pathname;
  our_vfs.xDlOpen = x_dl_open;
  our_vfs.xDlError = x_dl_error;
  our_vfs.xDlSym = x_dl_sym;
  our_vfs.xDlClose = x_dl_close;
  our_vfs.xRandomness = x_randomness;
  our_vfs.xSleep = x_sleep;
  our_vfs.xCurrentTime = x_current_time;
  our_vfs.xGetLastError = x_get_last_error;
  our_vfs.xCurrentTimeInt64 = x_current_time_int64;
  our_vfs.xSetSystemCall = x_set_system_call;
  our_vfs.xGetSystemCall = x_get_system_call;
  our_vfs.xNextSystemCall = x_next_system_call;
  if (sqlite3_vfs_register(&our_vfs, 1) != SQLITE_OK) {
    std::fputs("db: the encrypting VFS could not be registered\n", stderr);
    std::abort();
  }
}

}  // namespace

// ---- pass-through methods ----

int pass_close(sqlite3_file* file) {
  File* f = self(file);
  int rc = SQLITE_OK;
  if (f->real != nullptr && f->real->pMethods != nullptr) rc = f->real->pMethods->xClose(f->real);
  delete f->codec;
  delete f->memory;
  f->~File();
  return rc;
}
int pass_read(sqlite3_file* f, void* buf, int amt, sqlite3_int64 off) { return self(f)->read_raw(buf, amt, off); }
int pass_write(sqlite3_file* f, const void* buf, int amt, sqlite3_int64 off) {
  return self(f)->write_raw(buf, amt, off);
}
int pass_truncate(sqlite3_file* f, sqlite3_int64 size) {
  auto* r = self(f)->real;
  return r->pMethods->xTruncate(r, size);
}
int pass_sync(sqlite3_file* f, int flags) {
  auto* r = self(f)->real;
  return r->pMethods->xSync(r, flags);
}
int pass_file_size(sqlite3_file* f, sqlite3_int64* size) {
  auto* r = self(f)->real;
  return r->pMethods->xFileSize(r, size);
}
int pass_lock(sqlite3_file* f, int level) {
  auto* r = self(f)->real;
  return r->pMethods->xLock(r, level);
}
int pass_unlock(sqlite3_file* f, int level) {
  auto* r = self(f)->real;
  return r->pMethods->xUnlock(r, level);
}
int pass_check_reserved_lock(sqlite3_file* f, int* out) {
  auto* r = self(f)->real;
  return r->pMethods->xCheckReservedLock(r, out);
}
int pass_file_control(sqlite3_file* f, int op, void* arg) {
  auto* r = self(f)->real;
  if (op == SQLITE_FCNTL_VFSNAME && arg != nullptr) {
    char** name = static_cast<char**>(arg);
    char* inner = nullptr;
    // The wrapped file answers into a string of its own, which %z frees once it is copied; an
    // inner name "unix" is appended to ours after a slash. The caller frees the result.
    if (r->pMethods->xFileControl(r, op, &inner) != SQLITE_OK) inner = nullptr;
    *name = inner ? sqlite3_mprintf("pellucor-mc/%z", inner) : sqlite3_mprintf("pellucor-mc");
    return SQLITE_OK;
  }
  return r->pMethods->xFileControl(r, op, arg);
}
int pass_sector_size(sqlite3_file* f) {
  auto* r = self(f)->real;
  return r->pMethods->xSectorSize(r);
}
int pass_device_characteristics(sqlite3_file* f) {
  auto* r = self(f)->real;
  return r->pMethods->xDeviceCharacteristics(r);
}
// The shared memory is the WAL index, which holds page numbers and hashes but no page content, so
// it needs no transformation.
int pass_shm_map(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
  auto* r = self(f)->real;
  return r->pMethods->xShmMap(r, region, size, extend, out);
}
int pass_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
  auto* r = self(f)->real;
  return r->pMethods->xShmLock(r, offset, n, flags);
}
void pass_shm_barrier(sqlite3_file* f) {
  auto* r = self(f)->real;
  r->pMethods->xShmBarrier(r);
}
int pass_shm_unmap(sqlite3_file* f, int delete_flag) {
  auto* r = self(f)->real;
  return r->pMethods->xShmUnmap(r, delete_flag);
}

const sqlite3_io_methods other_methods = wrapped_methods(pass_read, pass_write, pass_file_control);

}  // namespace vfs

void register_encrypting_vfs() {
  // Callers that arrive during the first registration wait for it to finish, so os_vfs is set once
  // this returns.
  static std::once_flag once;
  std::call_once(once, vfs::register_once);
}

const char* plain_vfs_name() {
  // Before registration os_vfs is null, so the name could not be read.
  register_encrypting_vfs();
  return vfs::os_vfs->zName;
}

}  // namespace db
