/*
 * Turns store results into JSON answers; the store does the locking, checking and SQL, and its
 * error texts pass through unchanged.
 */
#include "kv/commands.hpp"

namespace kv {

std::expected<nlohmann::json, std::string> kv_set(KvStore& store, std::string key, std::string value) {
  if (auto done = store.set(key, value); !done) return std::unexpected(done.error());
  return nullptr;
}

std::expected<nlohmann::json, std::string> kv_delete(KvStore& store, std::string key) {
  if (auto done = store.remove(key); !done) return std::unexpected(done.error());
  return nullptr;
}

std::expected<nlohmann::json, std::string> kv_all(KvStore& store) {
  auto pairs = store.all();
  if (!pairs) return std::unexpected(pairs.error());
  // Starts as an object, so an empty store answers {} rather than null.
  nlohmann::json object = nlohmann::json::object();
  for (auto& [key, value] : *pairs) object[key] = std::move(value);
  return object;
}

}  // namespace kv
