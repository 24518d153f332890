#include "core/page_global_cache.hpp"

#include "bundle/page_global_script.hpp"

namespace core {

bool PageGlobalCache::fresh(std::uint64_t changes, const bundle::RunningBundle& bundle) const {
  return built_ && built_->changes == changes && built_->bundle == bundle;
}

std::shared_ptr<const std::string> PageGlobalCache::script() {
  std::uint64_t changes = sources_.changes();
  bundle::RunningBundle running = sources_.bundle();
  {
    std::lock_guard lock(lock_);
    if (fresh(changes, running)) return built_->script;
  }
  std::lock_guard building(build_);
  // Whoever built while this caller waited may have built what it needs; else it reads again, so
  // the build covers every change made so far.
  changes = sources_.changes();
  running = sources_.bundle();
  {
    std::lock_guard lock(lock_);
    if (fresh(changes, running)) return built_->script;
  }
  auto pairs = sources_.pairs();
  if (!pairs) return nullptr;
  auto script =
      std::make_shared<const std::string>(bundle::page_global_script(build_page_global(inputs_, running, *pairs)));
  pairs.reset();
  std::shared_ptr<const std::string> old;
  {
    std::lock_guard lock(lock_);
    if (built_) old = std::move(built_->script);
    built_ = Built{changes, running, script};
  }
  // `old` goes here, outside the lock; the pages still being served keep it until they are read.
  return script;
}

}  // namespace core
