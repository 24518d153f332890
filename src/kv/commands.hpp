#pragma once
// Page commands of the key-value store. Each answers null, or for kv_all the object of all
// pairs; a failure is the engine's message, or the store's own text for a kv_set past its
// ceiling and a kv_all past its answer's bound (kv_store.hpp).

#include <expected>
#include <string>

#include <nlohmann/json.hpp>

#include "kv/kv_store.hpp"

namespace kv {

std::expected<nlohmann::json, std::string> kv_set(KvStore& store, std::string key, std::string value);
std::expected<nlohmann::json, std::string> kv_delete(KvStore& store, std::string key);
std::expected<nlohmann::json, std::string> kv_all(KvStore& store);

}  // namespace kv
