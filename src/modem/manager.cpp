#include "modem/manager.hpp"

namespace modem {

void Finished::signal() {
  {
    std::lock_guard lock(mutex_);
    signalled_ = true;
  }
  changed_.notify_all();
}

bool Finished::wait_for(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [this] { return signalled_; });
}

std::expected<std::shared_ptr<ModemHandle>, std::string> ModemManager::get(std::uint32_t id) {
  std::lock_guard lock(modems_mutex);
  auto it = modems.find(id);
  if (it == modems.end()) return std::unexpected(std::string("the audio modem is not running"));
  return it->second;
}

void stop(ModemManager& manager, std::uint32_t id) {
  std::shared_ptr<ModemHandle> handle;
  {
    std::lock_guard lock(manager.modems_mutex);
    auto it = manager.modems.find(id);
    if (it == manager.modems.end()) return;
    handle = std::move(it->second);
    manager.modems.erase(it);
  }
  handle->stopped = true;
  if (handle->stop_link) handle->stop_link();
  handle->finished->wait_for(std::chrono::seconds(3));
}

std::size_t stop_all(ModemManager& manager) {
  std::vector<std::uint32_t> ids;
  {
    std::lock_guard lock(manager.modems_mutex);
    ++manager.generation;
    for (const auto& [id, handle] : manager.modems) ids.push_back(id);
  }
  for (auto id : ids) stop(manager, id);
  return ids.size();
}

}  // namespace modem
