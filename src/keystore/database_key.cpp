/*
 * Finds the 32-byte database key, or makes one on the first start. The key file is looked at
 * first, then the marker, which says that the keyring holds the key; only when neither is there
 * does first_start() run. That one writes the marker once the keyring has proved that it holds the
 * key, and otherwise falls back to the key file. Once a key file or marker exists, a key that
 * cannot be had is an error and no new one is made, since a new key could not open the existing
 * database.
 */
#include "keystore/database_key.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <fmt/format.h>
#include <sodium.h>

#include "common/files.hpp"
#include "common/hex.hpp"
#include "common/os_error.hpp"
#include "common/regular_file.hpp"

namespace keystore {
namespace {

namespace fs = std::filesystem;
using common::os_error;

constexpr std::size_t kKeySize = 32;
constexpr std::string_view kMarkerText = "The database key for this install is in the system keyring, not in this folder.\n";
constexpr const char* kKeyringUnreadable =
    "The database key is kept in the system keyring, and the keyring could not be read. Nothing has been "
    "changed: start Pellucor again once the keyring is available.\n\nWhat the system said: {}";
constexpr const char* kKeyringHasNoEntry =
    "The database key is kept in the system keyring, and the keyring has no entry for it. Without that key the "
    "database cannot be opened. Nothing has been changed.";

std::unexpected<std::string> wrong_length(std::size_t length) {
  return std::unexpected(fmt::format("the stored database key is {} bytes, expected {}", length, kKeySize));
}

// Callers check the length first: a longer input would run past the array, a shorter one would
// leave zeros at its end.
std::array<std::uint8_t, kKeySize> as_key(const std::vector<std::uint8_t>& bytes) {
  std::array<std::uint8_t, kKeySize> key{};
  std::copy(bytes.begin(), bytes.end(), key.begin());
  return key;
}

// Reads the whole file; nothing when it does not exist. Anything but a regular file at the
// name (a FIFO, a link) is unreadable, never waited on.
std::expected<std::optional<std::vector<std::uint8_t>>, std::string> read_key_file(const fs::path& path) {
  auto text = common::read_own_if_present(path);
  if (!text) return std::unexpected(fmt::format("failed to read {}: {}", path.string(), text.error()));
  if (!*text) return std::nullopt;
  return std::vector<std::uint8_t>((*text)->begin(), (*text)->end());
}

// Never waits and never writes through: a FIFO at the name has no reader to wait for, a link
// is not followed, and anything but a regular file there is refused.
std::expected<void, std::string> write_marker(const fs::path& path) {
  const auto failed = [&](const std::string& cause) {
    return std::unexpected(fmt::format("failed to write {}: {}", path.string(), cause));
  };
  // O_NONBLOCK makes a FIFO without a reader fail with ENXIO, and O_NOFOLLOW makes a link fail
  // with ELOOP. O_TRUNC is left out so that nothing is emptied before fstat has shown a regular
  // file.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return errno == ELOOP || errno == ENXIO ? failed(std::string(common::kNotRegular)) : failed(os_error(errno));
  struct ::stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return failed(std::string(common::kNotRegular));
  }
  const bool written = ::ftruncate(fd, 0) == 0 &&
                       ::write(fd, kMarkerText.data(), kMarkerText.size()) == static_cast<ssize_t>(kMarkerText.size());
  // close() may change errno, so the earlier cause is kept; close()'s own cause is reported only
  // when the write went through.
  const int code = errno;
  if (::close(fd) != 0 || !written) return failed(os_error(written ? errno : code));
  return {};
}

// Created new with mode 0600 (never over an existing file), written whole and flushed.
std::expected<void, std::string> write_key_file(const fs::path& path, const std::array<std::uint8_t, kKeySize>& key) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(fmt::format("failed to create {}: {}", path.string(), os_error(errno)));
  std::size_t done = 0;
  // A write may take only a part: after 20 of the 32 bytes, the next one starts at offset 20 and
  // asks for 12. A write of 0 bytes sets no errno, so it is reported as EIO.
  while (done < key.size()) {
    const ssize_t n = ::write(fd, key.data() + done, key.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int code = n < 0 ? errno : EIO;
      ::close(fd);
      return std::unexpected(fmt::format("failed to write {}: {}", path.string(), os_error(code)));
    }
    done += static_cast<std::size_t>(n);
  }
  // A key that could not be flushed is a failure, not handed back for the database to use.
  if (::fsync(fd) != 0) {
    const int code = errno;
    ::close(fd);
    return std::unexpected(fmt::format("failed to write {}: {}", path.string(), os_error(code)));
  }
  ::close(fd);
  return {};
}

// The first start. A keyring that already holds a valid key for this install (its key files
// were removed) keeps it: replacing it would destroy the only key of an existing state.db.
std::expected<std::array<std::uint8_t, kKeySize>, std::string> first_start(const fs::path& folder,
                                                                          const std::string& app_id, Ring& ring) {
  const fs::path marker = folder / kKeyringMarker;
  const fs::path plain = folder / kPlainFile;
  auto existing = ring.get(app_id);
  // An entry that is absent, of another length or reported as kNotAKey is not kept: the new key
  // below replaces it.
  if (existing && *existing && (*existing)->size() == kKeySize) {
    if (auto written = write_marker(marker); !written) return std::unexpected(written.error());
    return as_key(**existing);
  }
  std::string reason;
  std::array<std::uint8_t, kKeySize> key{};
  // Made before the keyring is tried, so the same key can go to the file if the keyring fails.
  randombytes_buf(key.data(), key.size());
  if (!existing && existing.error() != kNotAKey) {
    // The keyring cannot be read now, so it cannot be told whether it holds a key: leave it alone.
    reason = existing.error();
  } else {
    // Success from set() is not enough: the key is read back, and a missing entry, another length
    // or other bytes lead to the key file.
    if (auto stored = ring.set(app_id, key); !stored) {
      reason = stored.error();
    } else if (auto back = ring.get(app_id); !back) {
      reason = fmt::format("it took the key and then could not be read: {}", back.error());
    } else if (!*back || (*back)->size() != kKeySize || as_key(**back) != key) {
      reason = "it took the key and did not give the same one back";
    } else {
      // The marker comes last, so it never points to a key that was not confirmed. If writing it
      // fails, the next start comes through here again and can take the key from the keyring.
      if (auto written = write_marker(marker); !written) return std::unexpected(written.error());
      return key;
    }
  }
  // No marker on this path: database_key() reads the key file first and needs nothing else.
  if (auto written = write_key_file(plain, key); !written) return std::unexpected(written.error());
  std::fputs(fmt::format("keystore: the database key is kept in {} because the system keyring could not keep it: {}\n",
                         plain.string(), reason)
                 .c_str(),
             stderr);
  return key;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> from_hex(std::string_view text) { return common::hex_decode(text); }

std::expected<DatabaseKey, std::string> database_key(const fs::path& data_folder, const std::string& app_id,
                                                     Ring& ring) {
  // A repeated call returns 1, so only a negative value is a failure. It has to precede
  // randombytes_buf() in first_start().
  if (sodium_init() < 0) return std::unexpected(std::string("the random source could not be initialised"));
  const fs::path plain = data_folder / kPlainFile;
  const fs::path marker = data_folder / kKeyringMarker;
  DatabaseKey result;

  auto file = read_key_file(plain);
  if (!file) return std::unexpected(file.error());
  if (*file) {
    // A key file of the wrong length ends the search here; neither the keyring nor a new key takes
    // its place.
    if ((*file)->size() != kKeySize) return wrong_length((*file)->size());
    result.key = as_key(**file);
  } else {
    std::error_code ec;
    const bool marked = fs::exists(marker, ec);
    // A failed look must not pass for an absent marker: that would lead to first_start(), which
    // may make a new key beside an existing database.
    if (ec) return std::unexpected(fmt::format("failed to look for {}: {}", marker.string(), os_error(ec.value())));
    if (marked) {
      auto stored = ring.get(app_id);
      if (!stored) return std::unexpected(fmt::format(kKeyringUnreadable, stored.error()));
      if (!*stored) return std::unexpected(std::string(kKeyringHasNoEntry));
      if ((*stored)->size() != kKeySize) return wrong_length((*stored)->size());
      result.key = as_key(**stored);
    } else {
      auto made = first_start(data_folder, app_id, ring);
      if (!made) return std::unexpected(made.error());
      result.key = *made;
    }
  }
  struct stat info{};
  // Asked of the disk at the end, so it also covers the choice first_start() made between file and
  // keyring.
  result.store = ::stat(plain.c_str(), &info) == 0 ? "file" : "keyring";
  return result;
}

}  // namespace keystore
