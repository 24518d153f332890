// Temporary files (temp databases, sort spills, statement journals) kept in memory, so that no
// page data ever reaches the disk unencrypted through them.

#include <algorithm>
#include <cstring>

#include "db/vfs_file.hpp"

namespace db::vfs {
namespace {

std::vector<std::uint8_t>& data_of(sqlite3_file* f) { return *self(f)->memory; }

int memory_read(sqlite3_file* f, void* buf, int amt, sqlite3_int64 off) {
  const auto& data = data_of(f);
  auto* out = static_cast<std::uint8_t*>(buf);
  const std::size_t start = static_cast<std::size_t>(off);
  const std::size_t have = start < data.size() ? std::min<std::size_t>(amt, data.size() - start) : 0;
  if (have > 0) std::memcpy(out, data.data() + start, have);
  if (have < static_cast<std::size_t>(amt)) {
    std::memset(out + have, 0, amt - have);
    return SQLITE_IOERR_SHORT_READ;
  }
  return SQLITE_OK;
}

int memory_write(sqlite3_file* f, const void* buf, int amt, sqlite3_int64 off) {
  auto& data = data_of(f);
  const std::size_t end = static_cast<std::size_t>(off) + amt;
  if (data.size() < end) data.resize(end);
  std::memcpy(data.data() + off, buf, amt);
  return SQLITE_OK;
}

int memory_truncate(sqlite3_file* f, sqlite3_int64 size) {
  auto& data = data_of(f);
  if (static_cast<std::size_t>(size) < data.size()) data.resize(static_cast<std::size_t>(size));
  return SQLITE_OK;
}

int memory_sync(sqlite3_file*, int) { return SQLITE_OK; }
int memory_file_size(sqlite3_file* f, sqlite3_int64* size) {
  *size = static_cast<sqlite3_int64>(data_of(f).size());
  return SQLITE_OK;
}
int memory_lock(sqlite3_file*, int) { return SQLITE_OK; }
int memory_check_reserved_lock(sqlite3_file*, int* out) {
  *out = 0;
  return SQLITE_OK;
}
int memory_file_control(sqlite3_file*, int, void*) { return SQLITE_NOTFOUND; }
int memory_sector_size(sqlite3_file*) { return 512; }
int memory_device_characteristics(sqlite3_file*) { return 0; }

}  // namespace

const sqlite3_io_methods memory_methods = {1,
                                           pass_close,
                                           memory_read,
                                           memory_write,
                                           memory_truncate,
                                           memory_sync,
                                           memory_file_size,
                                           memory_lock,
                                           memory_lock,
                                           memory_check_reserved_lock,
                                           memory_file_control,
                                           memory_sector_size,
                                           memory_device_characteristics,
                                           nullptr,
                                           nullptr,
                                           nullptr,
                                           nullptr,
                                           nullptr,
                                           nullptr};

}  // namespace db::vfs
