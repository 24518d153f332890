/*
 * Guards three independent values, each with its own lock, and no method takes two of them.
 * Readers get a copy or a shared reference, so a bundle stays alive for whoever still serves from
 * it after set has replaced it.
 */
#include "bundle/slot.hpp"

#include <utility>

namespace bundle {

std::shared_ptr<const Loaded> Slot::current() const {
  std::shared_lock lock(loaded_lock_);
  return loaded_;
}

void Slot::set(std::shared_ptr<const Loaded> loaded) {
  std::shared_ptr<const Loaded> old;
  {
    std::unique_lock lock(loaded_lock_);
    old = std::exchange(loaded_, std::move(loaded));
  }
  // `old` is released here, outside the lock: the last reference frees a whole archive.
}

Floor Slot::floor() const {
  std::lock_guard lock(floor_lock_);
  return floor_.value_or(Floor{});
}

void Slot::set_floor(Floor floor) {
  std::lock_guard lock(floor_lock_);
  if (!floor_) floor_ = std::move(floor);
}

void Slot::set_page_global(PageGlobal producer) {
  auto shared = producer ? std::make_shared<const PageGlobal>(std::move(producer)) : nullptr;
  std::unique_lock lock(producer_lock_);
  // `shared` now holds the former producer; declared before the lock, it is released after it.
  producer_.swap(shared);
}

std::shared_ptr<const PageGlobal> Slot::page_global() const {
  std::shared_lock lock(producer_lock_);
  return producer_;
}

}  // namespace bundle
