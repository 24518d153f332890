#pragma once
// The page global's script as every HTML page carries it, built once per change of the store or
// of the running bundle and shared by every page served until the next one. With a store near its
// ceiling the script takes megabytes, and a burst of page loads would otherwise build (and hold) one
// each.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "bundle/manager.hpp"
#include "core/page_global.hpp"

namespace core {

class PageGlobalCache {
 public:
  // What the script is built from, read afresh when it is built; the store's count of changes
  // (kv::KvStore::changes) is read before the pairs, so the pairs are never older than the count.
  struct Sources {
    std::function<std::uint64_t()> changes;
    std::function<bundle::RunningBundle()> bundle;
    // The pairs the store carries; none when they cannot be read.
    std::function<std::optional<std::map<std::string, std::string>>()> pairs;
  };

  PageGlobalCache(PageGlobalInputs inputs, Sources sources)
      : inputs_(std::move(inputs)), sources_(std::move(sources)) {}

  // The script for the store and bundle as they are now: a change that has answered is in it.
  // The first caller to find the script stale builds it while the others wait for that build;
  // none when the pairs cannot be read. Safe from several threads at once; it may block on the
  // store and on another caller's build, so never call it on the main thread.
  std::shared_ptr<const std::string> script();

 private:
  struct Built {
    std::uint64_t changes = 0;
    bundle::RunningBundle bundle;
    std::shared_ptr<const std::string> script;
  };
  bool fresh(std::uint64_t changes, const bundle::RunningBundle& bundle) const;  // under lock_

  const PageGlobalInputs inputs_;
  const Sources sources_;
  std::mutex build_;  // held by the one caller that builds
  mutable std::mutex lock_;
  std::optional<Built> built_;  // guarded by lock_
};

}  // namespace core
