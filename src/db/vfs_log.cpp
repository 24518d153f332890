// The rollback journal and the WAL of an encrypted database. Their headers, record page
// numbers and checksums stay in clear; page images are encrypted like database pages, with the
// page number of their record or frame.
//
// Journal: a record is a 4-byte page number, the page image, a checksum of the plaintext. SQLite
// writes and reads the number and the image as separate calls; images sit at offsets that are
// 4 more than a multiple of 8, headers at multiples of the sector size.
//
// WAL: frame checksums cover the encrypted payload as stored, so a frame written through
// SQLite's own writer (checksum over the plaintext) gets its checksum recomputed here, chained
// from the stored checksum before it. Whole-frame reads (recovery, checksum rewrites) pass
// through raw, so SQLite itself checks the stored bytes.

#include <bit>
#include <cstring>

#include "db/vfs_file.hpp"

namespace db::vfs {
namespace {

constexpr int kWalHeaderSize = 32;
constexpr int kFrameHeaderSize = 24;

bool keyed(const File& f) { return f.main != nullptr && f.main->codec->keyed; }

// ---- rollback journal ----

bool is_journal_image(int amt, sqlite3_int64 off) { return is_page_size(amt) && off >= 4 && off % 8 == 4; }

int record_pgno(File& f, sqlite3_int64 image_off, std::uint32_t& pgno) {
  if (f.last_word_offset == image_off - 4) {
    pgno = f.last_word;
    return SQLITE_OK;
  }
  std::uint8_t word[4];
  int rc = f.read_raw(word, 4, image_off - 4);
  pgno = get_be32(word);
  return rc;
}

void remember_word(File& f, const void* buf, int amt, sqlite3_int64 off) {
  if (amt == 4) {
    f.last_word_offset = off;
    f.last_word = get_be32(static_cast<const std::uint8_t*>(buf));
  }
}

int journal_read(sqlite3_file* file, void* buf, int amt, sqlite3_int64 off) {
  File& f = *self(file);
  int rc = f.read_raw(buf, amt, off);
  if (rc != SQLITE_OK) return rc;
  remember_word(f, buf, amt, off);
  if (!keyed(f) || !is_journal_image(amt, off)) return SQLITE_OK;
  std::uint32_t pgno = 0;
  if ((rc = record_pgno(f, off, pgno)) != SQLITE_OK) return rc;
  auto* page = static_cast<std::uint8_t*>(buf);
  if (open_page(*f.main, pgno, page, static_cast<std::uint32_t>(amt))) return SQLITE_OK;
  // Under a key that fits, an image that does not check is a torn record: SQLite's checksum over
  // the bytes left as they are ends the playback there, as for any journal.
  return f.main->codec->proven ? SQLITE_OK : SQLITE_NOTADB;
}

int journal_write(sqlite3_file* file, const void* buf, int amt, sqlite3_int64 off) {
  File& f = *self(file);
  remember_word(f, buf, amt, off);
  if (!keyed(f) || !is_journal_image(amt, off)) return f.write_raw(buf, amt, off);
  std::uint32_t pgno = 0;
  int rc = record_pgno(f, off, pgno);
  if (rc != SQLITE_OK) return rc;
  const std::uint8_t* stored =
      seal_page(*f.main, pgno, static_cast<const std::uint8_t*>(buf), static_cast<std::uint32_t>(amt));
  if (stored == nullptr) return SQLITE_IOERR_WRITE;
  return f.write_raw(stored, amt, off);
}

// ---- WAL ----

bool is_frame_payload(int amt, sqlite3_int64 off) {
  return is_page_size(amt) && off >= kWalHeaderSize + kFrameHeaderSize &&
         (off - kWalHeaderSize) % (amt + kFrameHeaderSize) == kFrameHeaderSize;
}

// Read afresh each time: another connection may have restarted the log with a new header.
int wal_header(File& f, const std::uint8_t*& header) {
  int rc = f.read_raw(f.wal_header.data(), kWalHeaderSize, 0);
  header = f.wal_header.data();
  return rc;
}

// SQLite's WAL checksum: pairs of 32-bit words, in the byte order named by the header's magic.
// The sums live in locals (the bytes may alias them) and each step adds the word before the other
// sum, so the chain between the two sums is one addition a word.
void wal_checksum(bool big_endian, const std::uint8_t* data, std::size_t n, std::uint32_t sum[2]) {
  const bool swap = big_endian != (std::endian::native == std::endian::big);
  std::uint32_t s0 = sum[0], s1 = sum[1];
  for (std::size_t i = 0; i + 8 <= n; i += 8) {
    std::uint32_t x0, x1;
    std::memcpy(&x0, data + i, 4);
    std::memcpy(&x1, data + i + 4, 4);
    if (swap) {
      x0 = std::byteswap(x0);
      x1 = std::byteswap(x1);
    }
    s0 = (s0 + x0) + s1;
    s1 = (s1 + x1) + s0;
  }
  sum[0] = s0;
  sum[1] = s1;
}

// Sets the checksum of the frame (header + encrypted payload) in `frame` that starts at
// `frame_off`, chained from the stored checksum of the frame before or of the WAL header.
int checksum_frame(File& f, std::uint8_t* frame, int page_size, sqlite3_int64 frame_off) {
  const std::uint8_t* header = nullptr;
  int rc = wal_header(f, header);
  if (rc != SQLITE_OK) return rc;
  std::uint8_t prev[8];
  if (frame_off == kWalHeaderSize) {
    std::memcpy(prev, header + 24, 8);
  } else if ((rc = f.read_raw(prev, 8, frame_off - (page_size + kFrameHeaderSize) + 16)) != SQLITE_OK) {
    return rc;
  }
  std::uint32_t sum[2] = {get_be32(prev), get_be32(prev + 4)};
  const bool big_endian = (header[3] & 1) != 0;
  wal_checksum(big_endian, frame, 8, sum);
  wal_checksum(big_endian, frame + kFrameHeaderSize, static_cast<std::size_t>(page_size), sum);
  put_be32(frame + 16, sum[0]);
  put_be32(frame + 20, sum[1]);
  return SQLITE_OK;
}

int frame_pgno(File& f, sqlite3_int64 payload_off, std::uint32_t& pgno) {
  if (f.frame_header_offset == payload_off - kFrameHeaderSize) {
    pgno = get_be32(f.frame_header.data());
    return SQLITE_OK;
  }
  std::uint8_t word[4];
  int rc = f.read_raw(word, 4, payload_off - kFrameHeaderSize);
  pgno = get_be32(word);
  return rc;
}

int wal_read(sqlite3_file* file, void* buf, int amt, sqlite3_int64 off) {
  File& f = *self(file);
  int rc = f.read_raw(buf, amt, off);
  if (rc != SQLITE_OK || !keyed(f)) return rc;
  if (!is_frame_payload(amt, off)) return SQLITE_OK;
  std::uint32_t pgno = 0;
  if ((rc = frame_pgno(f, off, pgno)) != SQLITE_OK) return rc;
  if (open_page(*f.main, pgno, static_cast<std::uint8_t*>(buf), static_cast<std::uint32_t>(amt))) return SQLITE_OK;
  return pgno == 1 ? SQLITE_NOTADB : SQLITE_CORRUPT;
}

int wal_write(sqlite3_file* file, const void* buf, int amt, sqlite3_int64 off) {
  File& f = *self(file);
  if (!keyed(f)) return f.write_raw(buf, amt, off);
  const auto* in = static_cast<const std::uint8_t*>(buf);
  if (off == 0 && amt == kWalHeaderSize) return f.write_raw(buf, amt, off);
  if (amt == kFrameHeaderSize && off >= kWalHeaderSize) {
    // Either the first half of an appended frame or a header whose checksum SQLite recomputed
    // over the stored frame; both are written as they are.
    std::memcpy(f.frame_header.data(), in, kFrameHeaderSize);
    f.frame_header_offset = off;
    return f.write_raw(buf, amt, off);
  }
  // Anything else that is not a whole page image would put plaintext on disk.
  if (!is_frame_payload(amt, off)) return SQLITE_IOERR_WRITE;
  const sqlite3_int64 frame_off = off - kFrameHeaderSize;
  const bool appended = f.frame_header_offset == frame_off;
  std::uint32_t pgno = 0;
  int rc = frame_pgno(f, off, pgno);
  if (rc != SQLITE_OK) return rc;
  f.frame_header_offset = -1;
  const std::uint8_t* stored = seal_page(*f.main, pgno, in, static_cast<std::uint32_t>(amt));
  if (stored == nullptr) return SQLITE_IOERR_WRITE;
  if (!appended) return f.write_raw(stored, amt, off);  // an overwrite in place: SQLite redoes the checksums at commit
  std::uint8_t* frame = f.scratch_of(static_cast<std::size_t>(amt) + kFrameHeaderSize);
  std::memcpy(frame + kFrameHeaderSize, stored, amt);
  std::memcpy(frame, f.frame_header.data(), kFrameHeaderSize);
  if ((rc = checksum_frame(f, frame, amt, frame_off)) != SQLITE_OK) return rc;
  return f.write_raw(frame, amt + kFrameHeaderSize, frame_off);
}

}  // namespace

const sqlite3_io_methods journal_methods = wrapped_methods(journal_read, journal_write, pass_file_control);
const sqlite3_io_methods wal_methods = wrapped_methods(wal_read, wal_write, pass_file_control);

}  // namespace db::vfs
