// Temporary files (temp databases, sort spills, statement journals, VACUUM's working copy) kept
// in memory, so that no page data ever reaches the disk unencrypted through them. Each lives in
// an anonymous mapping that grows in place (no copy), and is given back at once when it shrinks
// or closes; all of them together stay within kTempFilesBudget.

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "db/vfs.hpp"
#include "db/vfs_file.hpp"

namespace db::vfs {
namespace {

// The mapping grows and shrinks in whole steps: few remaps, little slack.
constexpr std::size_t kMappingStep = std::size_t{1} << 20;

// What the mappings of every temporary file hold now.
std::atomic<std::size_t> mapped_in_all{0};

std::size_t steps_for(std::size_t bytes) { return (bytes + kMappingStep - 1) / kMappingStep * kMappingStep; }

MemoryFile& data_of(sqlite3_file* f) { return *self(f)->memory; }

// Remaps `file` to `bytes` (whole steps, 0 unmaps); false, with nothing changed, past the
// budget or when the system refuses.
bool remap(MemoryFile& file, std::size_t bytes) {
  if (bytes > file.mapped) {
    const std::size_t more = bytes - file.mapped;
    if (mapped_in_all.fetch_add(more) + more > kTempFilesBudget) {
      mapped_in_all.fetch_sub(more);
      return false;
    }
  }
  void* moved = nullptr;
  if (bytes == 0) {
    munmap(file.data, file.mapped);
  } else if (file.mapped == 0) {
    moved = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  } else {
    moved = mremap(file.data, file.mapped, bytes, MREMAP_MAYMOVE);
  }
  if (moved == MAP_FAILED) {
    if (bytes > file.mapped) mapped_in_all.fetch_sub(bytes - file.mapped);
    return false;
  }
  if (bytes < file.mapped) mapped_in_all.fetch_sub(file.mapped - bytes);
  file.data = static_cast<std::uint8_t*>(moved);
  file.mapped = bytes;
  return true;
}

int memory_read(sqlite3_file* f, void* buf, int amt, sqlite3_int64 off) {
  const auto& data = data_of(f);
  auto* out = static_cast<std::uint8_t*>(buf);
  const std::size_t start = static_cast<std::size_t>(off);
  const std::size_t have = start < data.size ? std::min<std::size_t>(amt, data.size - start) : 0;
  if (have > 0) std::memcpy(out, data.data + start, have);
  if (have < static_cast<std::size_t>(amt)) {
    std::memset(out + have, 0, amt - have);
    return SQLITE_IOERR_SHORT_READ;
  }
  return SQLITE_OK;
}

int memory_write(sqlite3_file* f, const void* buf, int amt, sqlite3_int64 off) {
  auto& data = data_of(f);
  const std::size_t start = static_cast<std::size_t>(off);
  const std::size_t end = start + static_cast<std::size_t>(amt);
  if (end > data.mapped && !remap(data, steps_for(end))) return SQLITE_FULL;
  // A gap left by a write past the end reads as zeros, whatever a truncation left there.
  if (start > data.size) std::memset(data.data + data.size, 0, start - data.size);
  std::memcpy(data.data + start, buf, static_cast<std::size_t>(amt));
  data.size = std::max(data.size, end);
  return SQLITE_OK;
}

int memory_truncate(sqlite3_file* f, sqlite3_int64 size) {
  auto& data = data_of(f);
  const auto bytes = static_cast<std::size_t>(size);
  if (bytes >= data.size) return SQLITE_OK;
  data.size = bytes;
  // Shrinking never fails to leave a valid file; a refused remap keeps the larger mapping.
  if (steps_for(bytes) < data.mapped) remap(data, steps_for(bytes));
  return SQLITE_OK;
}

int memory_sync(sqlite3_file*, int) { return SQLITE_OK; }
int memory_file_size(sqlite3_file* f, sqlite3_int64* size) {
  *size = static_cast<sqlite3_int64>(data_of(f).size);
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

MemoryFile::~MemoryFile() {
  if (mapped != 0) remap(*this, 0);
}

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
