// The main database file of the encrypting VFS: `PRAGMA hexkey`, and whole pages encrypted on
// write and decrypted on read. SQLite also reads small pieces of page 1 (header fields); those
// are served from the decrypted whole page.

#include <algorithm>
#include <array>
#include <cstring>

#include <sodium.h>

#include "common/hex.hpp"
#include "db/vfs_file.hpp"

namespace db::vfs {

Codec::~Codec() {
  sodium_memzero(passphrase.data(), passphrase.size());
  sodium_memzero(key.data(), key.size());
}

void Codec::set_passphrase(std::vector<std::uint8_t> bytes) {
  sodium_memzero(passphrase.data(), passphrase.size());
  sodium_memzero(key.data(), key.size());
  passphrase = std::move(bytes);
  memo.clear();
  keyed = true;
  has_key = false;
  proven = false;
}

namespace {

bool all_zero(const std::uint8_t* p, std::size_t n) {
  return std::all_of(p, p + n, [](std::uint8_t b) { return b == 0; });
}

void derive(Codec& c, const cipher::Salt& salt) {
  c.memo.clear();
  c.key = cipher::derive_key(c.passphrase, salt);
  c.salt = salt;
  c.has_key = true;
}

// The page size from the clear header bytes; 0 (with SQLITE_OK) for an empty file.
int learn_page_size(File& f, std::uint32_t& page_size) {
  Codec& c = *f.codec;
  page_size = c.page_size;
  if (page_size != 0) return SQLITE_OK;
  std::uint8_t header[cipher::kPage1ClearBytes] = {};
  int rc = f.read_raw(header, sizeof header, 0);
  if (rc == SQLITE_IOERR_SHORT_READ && all_zero(header, sizeof header)) return SQLITE_OK;
  if (rc == SQLITE_IOERR_SHORT_READ) return SQLITE_NOTADB;
  if (rc != SQLITE_OK) return rc;
  const std::uint32_t size = (std::uint32_t{header[16]} << 8) | (std::uint32_t{header[17]} << 16);
  if (!is_page_size(static_cast<int>(size)) || header[20] != cipher::kReserve) return SQLITE_NOTADB;
  c.page_size = page_size = size;
  return SQLITE_OK;
}

// Reads and decrypts one whole page; SQLITE_IOERR_SHORT_READ with zeros past the end of file.
int read_page(File& f, std::uint32_t pgno, std::uint32_t page_size, std::uint8_t* dst) {
  const sqlite3_int64 off = static_cast<sqlite3_int64>(pgno - 1) * page_size;
  int rc = f.read_raw(dst, static_cast<int>(page_size), off);
  if (rc == SQLITE_IOERR_SHORT_READ && all_zero(dst, page_size)) return rc;
  if (rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ) return rc;
  if (open_page(f, pgno, dst, page_size)) return SQLITE_OK;
  return pgno == 1 ? SQLITE_NOTADB : SQLITE_CORRUPT;
}

// A piece of a page kept in the memo, read by its nonce and tag alone: SQLite reads page 1's
// change counter at every transaction start, and the whole page need not come from disk for it.
// False when the page is not kept or its image on disk is another.
bool read_kept_piece(File& f, std::uint32_t pgno, std::uint32_t page_size, std::uint32_t in_page, int take,
                     std::uint8_t* out) {
  std::array<std::uint8_t, cipher::kReserve> reserve;
  const sqlite3_int64 off = static_cast<sqlite3_int64>(pgno) * page_size - static_cast<sqlite3_int64>(reserve.size());
  if (f.read_raw(reserve.data(), static_cast<int>(reserve.size()), off) != SQLITE_OK) return false;
  const std::uint8_t* plain = f.codec->memo.plain_of_reserve(pgno, reserve.data(), page_size);
  if (plain == nullptr) return false;
  std::memcpy(out, plain + in_page, static_cast<std::size_t>(take));
  if (pgno == 1) f.codec->proven = true;  // as a whole read of the kept image would find
  return true;
}

int main_read(sqlite3_file* file, void* buf, int amt, sqlite3_int64 off) {
  File& f = *self(file);
  if (!f.codec->keyed) return f.read_raw(buf, amt, off);
  std::uint32_t page_size = 0;
  int rc = learn_page_size(f, page_size);
  if (rc != SQLITE_OK) return rc;
  if (page_size == 0) return f.read_raw(buf, amt, off);
  auto* out = static_cast<std::uint8_t*>(buf);
  int result = SQLITE_OK;
  while (amt > 0) {
    const auto pgno = static_cast<std::uint32_t>(off / page_size + 1);
    const auto in_page = static_cast<std::uint32_t>(off % page_size);
    const int take = std::min<int>(amt, static_cast<int>(page_size - in_page));
    const bool whole = in_page == 0 && take == static_cast<int>(page_size);
    if (whole || !read_kept_piece(f, pgno, page_size, in_page, take, out)) {
      std::uint8_t* dst = whole ? out : f.scratch_of(page_size);
      rc = read_page(f, pgno, page_size, dst);
      if (rc == SQLITE_IOERR_SHORT_READ) {
        std::memset(out, 0, take);
        result = rc;
      } else if (rc != SQLITE_OK) {
        return rc;
      } else if (!whole) {
        std::memcpy(out, dst + in_page, take);
      }
    }
    out += take;
    off += take;
    amt -= take;
  }
  return result;
}

// SQLite writes the database file a whole page at a time; anything else would put plaintext on
// disk, so it is refused.
int main_write(sqlite3_file* file, const void* buf, int amt, sqlite3_int64 off) {
  File& f = *self(file);
  Codec& c = *f.codec;
  if (!c.keyed) return f.write_raw(buf, amt, off);
  const auto* in = static_cast<const std::uint8_t*>(buf);
  std::uint32_t page_size = 0;
  if (off == 0) {
    if (amt < static_cast<int>(cipher::kPage1ClearBytes)) return SQLITE_IOERR_WRITE;
    page_size = (std::uint32_t{in[16]} << 8) | (std::uint32_t{in[17]} << 16);
    if (in[20] != cipher::kReserve || !is_page_size(static_cast<int>(page_size))) return SQLITE_IOERR_WRITE;
    c.page_size = page_size;
  } else if (learn_page_size(f, page_size) != SQLITE_OK) {
    return SQLITE_IOERR_WRITE;
  } else if (page_size == 0) {
    // A new database's first transaction outgrew the page cache, and the engine spills its pages
    // before page 1 has ever reached the file. A page is written whole at its place, so the write
    // itself gives the size page 1 will carry; the salt it is sealed under is the one page 1 gets.
    if (!is_page_size(amt) || off % amt != 0) return SQLITE_IOERR_WRITE;
    c.page_size = page_size = static_cast<std::uint32_t>(amt);
  }
  if (amt != static_cast<int>(page_size) || off % page_size != 0) return SQLITE_IOERR_WRITE;
  const auto pgno = static_cast<std::uint32_t>(off / page_size + 1);
  const std::uint8_t* stored = seal_page(f, pgno, in, page_size);
  if (stored == nullptr) return SQLITE_IOERR_WRITE;
  return f.write_raw(stored, amt, off);
}

int main_file_control(sqlite3_file* file, int op, void* arg) {
  if (op == SQLITE_FCNTL_PRAGMA) {
    char** words = static_cast<char**>(arg);
    if (words[1] != nullptr && sqlite3_stricmp(words[1], "hexkey") == 0) {
      auto bytes = words[2] ? common::hex_decode(words[2]) : std::nullopt;
      if (!bytes) {
        words[0] = sqlite3_mprintf("Malformed hex string");
        return SQLITE_ERROR;
      }
      self(file)->codec->set_passphrase(std::move(*bytes));
      words[0] = sqlite3_mprintf("ok");
      return SQLITE_OK;
    }
  }
  return pass_file_control(file, op, arg);
}

}  // namespace

bool ensure_key(File& main) {
  Codec& c = *main.codec;
  if (c.has_key) return true;
  cipher::Salt salt{};
  int rc = main.read_raw(salt.data(), static_cast<int>(salt.size()), 0);
  if (rc == SQLITE_IOERR_SHORT_READ && all_zero(salt.data(), salt.size())) {
    salt = cipher::random_salt();  // a new database: the salt is written with page 1
  } else if (rc != SQLITE_OK) {
    return false;
  }
  derive(c, salt);
  return true;
}

bool key_for_stored(File& main, std::uint32_t pgno, const std::uint8_t* stored) {
  Codec& c = *main.codec;
  if (pgno != 1) return ensure_key(main);
  cipher::Salt salt;
  std::memcpy(salt.data(), stored, salt.size());
  if (!c.has_key || salt != c.salt) derive(c, salt);
  return true;
}

bool prove_key(File& main) {
  Codec& c = *main.codec;
  if (c.proven) return true;
  std::uint32_t page_size = 0;
  if (learn_page_size(main, page_size) != SQLITE_OK || page_size == 0) return false;
  std::vector<std::uint8_t> page(page_size);
  return read_page(main, 1, page_size, page.data()) == SQLITE_OK;
}

const std::uint8_t* seal_page(File& main, std::uint32_t pgno, const std::uint8_t* page, std::uint32_t page_size) {
  if (!ensure_key(main)) return nullptr;
  Codec& c = *main.codec;
  if (const std::uint8_t* stored = c.memo.stored_of(pgno, page, page_size)) return stored;
  auto forms = c.memo.fill(pgno, page_size);
  std::memcpy(forms.plain, page, page_size);
  if (pgno == 1) std::memcpy(forms.stored, c.salt.data(), c.salt.size());
  cipher::encrypt_page(c.key, pgno, {page, page_size}, {forms.stored, page_size});
  c.memo.filled();
  return forms.stored;
}

bool open_page(File& main, std::uint32_t pgno, std::uint8_t* page, std::uint32_t page_size) {
  if (!key_for_stored(main, pgno, page)) return false;
  Codec& c = *main.codec;
  if (const std::uint8_t* plain = c.memo.plain_of(pgno, page, page_size)) {
    std::memcpy(page, plain, page_size);
  } else {
    auto forms = c.memo.fill(pgno, page_size);
    std::memcpy(forms.stored, page, page_size);
    if (!cipher::decrypt_page(c.key, pgno, {page, page_size})) return false;
    std::memcpy(forms.plain, page, page_size);
    c.memo.filled();
  }
  if (pgno == 1) c.proven = true;
  return true;
}

const sqlite3_io_methods main_methods = wrapped_methods(main_read, main_write, main_file_control);

}  // namespace db::vfs
