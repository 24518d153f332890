#pragma once
// The page's key-value store: table `kv` of `state.db`, one connection behind one lock.
//
// Every HTML page the host serves carries the stored pairs in its page global, so the store has
// a ceiling, counted as the page global writes the pairs (carried_size). The store keeps each
// key's size and their total under its lock, counted once when it opens, so a kv_set checks it
// without reading the table.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "db/connection.hpp"
#include "kv/carried_size.hpp"

namespace kv {

// The store's file in the data folder.
inline constexpr std::string_view kStoreFile = "state.db";

// The most the pairs may take, counted by carried_size: of the order of the local storage a
// browser gives one origin.
inline constexpr std::uint64_t kMaxStoreBytes = std::uint64_t{4} << 20;

// The most kv_all answers, counted as its JSON text: as much as one command's arguments.
inline constexpr std::uint64_t kMaxAnswerBytes = std::uint64_t{64} << 20;

// What the page global carries of the store.
struct Carried {
  std::map<std::string, std::string> pairs;
  std::uint64_t left_out = 0;        // pairs that did not fit under the ceiling
  std::uint64_t left_out_bytes = 0;  // and their carried_size together
};

class KvStore {
 public:
  KvStore(const KvStore&) = delete;
  KvStore& operator=(const KvStore&) = delete;

  // Opens `state.db` in the data folder with the database key (hex), as open(connection) does.
  // Errors: the texts of db::open_encrypted, or those of open(connection).
  static std::expected<std::unique_ptr<KvStore>, std::string> open(const std::filesystem::path& data_folder,
                                                                   std::string_view key_hex,
                                                                   std::uint64_t most = kMaxStoreBytes);

  // Creates table `kv` when it is missing ("failed to create kv table: {}") and reads every
  // pair once to count its size: fails as all() does on a row that is not UTF-8 text.
  static std::expected<std::unique_ptr<KvStore>, std::string> open(db::Connection connection,
                                                                   std::uint64_t most = kMaxStoreBytes);

  // One autocommit statement; errors are the engine's message. A set that would take the
  // total past the ceiling, and raise it, is refused with "failed to store '{key}': the
  // key-value store may hold at most {most} bytes, and it would hold {n}"; one that keeps or
  // lowers the total passes, so a store over its ceiling can still be made smaller.
  std::expected<void, std::string> set(std::string_view key, std::string_view value);
  std::expected<void, std::string> remove(std::string_view key);

  // Every pair, read afresh, for kv_all. Fails when a row holds anything but UTF-8 text, and
  // with "failed to read the key-value store: the pairs are larger than {kMaxAnswerBytes}
  // bytes" past that bound.
  std::expected<std::map<std::string, std::string>, std::string> all();

  // The pairs the page global carries, read afresh: in key byte order, every pair that still
  // fits under the ceiling (all of them in a store that keeps to it).
  std::expected<Carried, std::string> carried();

  // How many sets and removals have gone through since the store opened. A change has counted
  // before its call returns, and carried() read after the count has seen at least those changes,
  // so what is built from the two is never older than the count says.
  std::uint64_t changes() const { return changes_.load(); }

  // The carried_size of every pair together.
  std::uint64_t size();
  std::uint64_t most() const { return most_; }

 private:
  KvStore(db::Connection connection, std::uint64_t most);
  std::expected<void, std::string> count();
  std::expected<void, std::string> run(const char* sql, std::string_view first, std::string_view second);

  std::mutex mutex_;
  db::Connection connection_;
  const std::uint64_t most_;
  std::map<std::string, std::uint64_t, std::less<>> sizes_;
  std::uint64_t total_ = 0;
  std::atomic<std::uint64_t> changes_{0};
};

}  // namespace kv
