#pragma once
// The page global `window.__PELLUCOR_DESKTOP__`: what the page learns of the host before its
// own scripts run, with the stored key-value pairs: all of them while the store keeps to its
// ceiling (kv::KvStore::carried).

#include <cstdint>
#include <map>
#include <string>

#include "bundle/manager.hpp"
#include "kv/kv_store.hpp"

namespace core {

// Fixed at start-up for the life of the process.
struct PageGlobalInputs {
  std::string os = "linux";
  std::string key_store;  // "keyring" or "file"
  bool launched_at_login = false;
};

// Compact JSON with its keys in byte order; stored values stay strings, never parsed.
std::string build_page_global(const PageGlobalInputs& inputs, const bundle::RunningBundle& bundle,
                              const std::map<std::string, std::string>& pairs);

// The journal's note on a store past its ceiling (`size` bytes of `most`), whose page global
// leaves pairs out.
std::string left_out_note(const kv::Carried& carried, std::uint64_t size, std::uint64_t most);

// "window.__PELLUCOR_DESKTOP__ = {json};"
std::string page_global_script(const std::string& json);

}  // namespace core
