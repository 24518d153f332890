/*
 * Keeps a map from id to data and a queue of the same ids in step, so that the oldest entry can be
 * dropped once the limit is passed.
 */
#include "os/linux/notify/shown.hpp"

#include <algorithm>

namespace os::linux::notify {

void Shown::remember(std::uint32_t id, std::optional<std::string> data) {
  auto [entry, added] = by_id_.insert_or_assign(id, std::move(data));
  if (added) order_.push_back(id);
  while (order_.size() > kLimit) {
    by_id_.erase(order_.front());
    order_.pop_front();
  }
}

std::optional<std::optional<std::string>> Shown::take(std::uint32_t id) {
  auto entry = by_id_.find(id);
  if (entry == by_id_.end()) return std::nullopt;
  std::optional<std::string> data = std::move(entry->second);
  by_id_.erase(entry);
  // The id may sit anywhere in the queue; left there, it would count towards the limit.
  order_.erase(std::remove(order_.begin(), order_.end(), id), order_.end());
  return data;
}

void Shown::clear() {
  order_.clear();
  by_id_.clear();
}

}  // namespace os::linux::notify
