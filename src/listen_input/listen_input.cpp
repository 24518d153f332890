#include "listen_input/listen_input.hpp"

namespace listen_input {

void ListenInput::remove_listener(const std::string& name) {
  std::lock_guard lock(mutex_);
  listeners_.erase(name);
}

std::uint32_t ListenInput::dropped(const std::string& name) const {
  std::lock_guard lock(mutex_);
  auto it = listeners_.find(name);
  return it == listeners_.end() ? 0 : it->second.dropped;
}

}  // namespace listen_input
