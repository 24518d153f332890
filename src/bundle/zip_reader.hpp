#pragma once
// A ZIP archive over bytes in memory, read with libzip. A libzip handle is not safe to share
// between threads, so each read borrows a handle of its own from a small pool; all handles read
// the same immutable bytes.

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct zip;

namespace bundle {

class ZipReader {
 public:
  struct ReadError {
    bool missing;      // no entry of that name
    std::string text;  // otherwise what went wrong
  };

  // `bytes` must stay alive and unchanged as long as the reader. Fails with libzip's text.
  static std::expected<std::unique_ptr<ZipReader>, std::string> open(std::span<const std::uint8_t> bytes);
  ~ZipReader();
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;

  bool contains(std::string_view name) const;
  // The whole entry by exact name, decompressed, its CRC-32 checked.
  std::expected<std::vector<std::uint8_t>, ReadError> read(std::string_view name) const;

 private:
  explicit ZipReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  struct Handle;
  Handle borrow() const;
  void give_back(zip* archive) const;

  std::span<const std::uint8_t> bytes_;
  mutable std::mutex idle_lock_;
  mutable std::vector<zip*> idle_;
};

}  // namespace bundle
