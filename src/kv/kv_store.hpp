#pragma once
// The page's key-value store: table `kv` of `state.db`, one connection behind one lock.

#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "db/connection.hpp"

namespace kv {

// The store's file in the data folder.
inline constexpr std::string_view kStoreFile = "state.db";

class KvStore {
 public:
  explicit KvStore(db::Connection connection);
  KvStore(const KvStore&) = delete;
  KvStore& operator=(const KvStore&) = delete;

  // Opens `state.db` in the data folder with the database key (hex) and creates table `kv`
  // when it is missing. Errors: the texts of db::open_encrypted, or "failed to create kv
  // table: {}".
  static std::expected<std::unique_ptr<KvStore>, std::string> open(const std::filesystem::path& data_folder,
                                                                   std::string_view key_hex);

  // Each is one autocommit statement; errors are the engine's message.
  std::expected<void, std::string> set(std::string_view key, std::string_view value);
  std::expected<void, std::string> remove(std::string_view key);

  // Every pair, read afresh; fails when a row holds anything but UTF-8 text.
  std::expected<std::map<std::string, std::string>, std::string> all();

 private:
  std::expected<void, std::string> run(const char* sql, std::string_view first, std::string_view second);

  std::mutex mutex_;
  db::Connection connection_;
};

}  // namespace kv
