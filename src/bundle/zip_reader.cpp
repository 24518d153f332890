/*
 * Reads entries of an in-memory ZIP through a pool of libzip handles. Each lookup or read borrows
 * a handle, opening another over the same bytes when none is idle, and the handle's destructor
 * puts it back. The mutex guards only the idle list, so reads on different threads decompress side
 * by side.
 */
#include "bundle/zip_reader.hpp"

#include <zip.h>

namespace bundle {
namespace {

// The 0 tells libzip not to free the buffer, which stays the caller's. The error text is copied
// before zip_error_fini, which may release it.
std::expected<zip*, std::string> open_archive(std::span<const std::uint8_t> bytes) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (!source) {
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return std::unexpected(text);
  }
  zip* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (!archive) {
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    // A successful open takes over the source; after a failed one it is still ours to free.
    zip_source_free(source);
    return std::unexpected(text);
  }
  zip_error_fini(&error);
  return archive;
}

}  // namespace

// A handle borrowed for one read; gone back to the pool when the read ends.
struct ZipReader::Handle {
  Handle(const ZipReader* owner, zip* archive) : owner(owner), archive(archive) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  // A null archive, left by a failed open in borrow(), must not enter the pool, where a later
  // borrower would take it for a usable handle.
  ~Handle() {
    if (archive) owner->give_back(archive);
  }
  const ZipReader* owner;
  zip* archive;
};

// Opening the first handle here reports a broken archive at once, and that handle then seeds the
// pool.
std::expected<std::unique_ptr<ZipReader>, std::string> ZipReader::open(std::span<const std::uint8_t> bytes) {
  // libzip treats empty input as a new, empty archive; it is not a ZIP file.
  if (bytes.empty()) return std::unexpected(std::string("Not a zip archive"));
  auto first = open_archive(bytes);
  if (!first) return std::unexpected(first.error());
  std::unique_ptr<ZipReader> reader(new ZipReader(bytes));
  reader->idle_.push_back(*first);
  return reader;
}

// Discards only idle handles, so no read may still be running when the reader is destroyed.
ZipReader::~ZipReader() {
  for (zip* archive : idle_) zip_discard(archive);
}

// The lock is released before a new archive is opened. Since returned handles are all kept, the
// pool grows to the highest number borrowed at one time.
ZipReader::Handle ZipReader::borrow() const {
  {
    std::lock_guard lock(idle_lock_);
    if (!idle_.empty()) {
      zip* archive = idle_.back();
      idle_.pop_back();
      return Handle(this, archive);
    }
  }
  auto archive = open_archive(bytes_);
  return Handle(this, archive ? *archive : nullptr);
}

void ZipReader::give_back(zip* archive) const {
  std::lock_guard lock(idle_lock_);
  idle_.push_back(archive);
}

// Answers false also when no handle could be opened; read() tells the two cases apart through
// `missing`.
bool ZipReader::contains(std::string_view name) const {
  Handle handle = borrow();
  return handle.archive && zip_name_locate(handle.archive, std::string(name).c_str(), 0) >= 0;
}

// The entry must be closed on each path before `handle` goes out of scope, because another thread
// may borrow the archive right after. On an error the bytes gathered so far are dropped.
std::expected<std::vector<std::uint8_t>, ZipReader::ReadError> ZipReader::read(std::string_view name) const {
  Handle handle = borrow();
  if (!handle.archive) return std::unexpected(ReadError{false, "the archive could not be opened again"});
  zip_int64_t index = zip_name_locate(handle.archive, std::string(name).c_str(), 0);
  if (index < 0) return std::unexpected(ReadError{true, "no such entry"});
  zip_file_t* file = zip_fopen_index(handle.archive, static_cast<zip_uint64_t>(index), 0);
  if (!file) return std::unexpected(ReadError{false, zip_strerror(handle.archive)});
  std::vector<std::uint8_t> content;
  std::uint8_t chunk[65536];
  for (;;) {
    // Reading to the end is what makes libzip compare the CRC-32.
    zip_int64_t n = zip_fread(file, chunk, sizeof chunk);
    if (n < 0) {
      // The text belongs to `file`, so it is copied before the close.
      std::string text = zip_file_strerror(file);
      zip_fclose(file);
      return std::unexpected(ReadError{false, text});
    }
    if (n == 0) break;
    content.insert(content.end(), chunk, chunk + n);
  }
  zip_fclose(file);
  return content;
}

}  // namespace bundle
