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

void ModemManager::add(std::uint32_t id, std::shared_ptr<ModemHandle> handle) {
  std::lock_guard lock(mutex_);
  modems_[id] = std::move(handle);
}

std::expected<std::shared_ptr<ModemHandle>, std::string> ModemManager::get(std::uint32_t id) const {
  std::lock_guard lock(mutex_);
  auto it = modems_.find(id);
  if (it == modems_.end()) return std::unexpected(std::string("the audio modem is not running"));
  return it->second;
}

std::shared_ptr<ModemHandle> ModemManager::take(std::uint32_t id) {
  std::lock_guard lock(mutex_);
  auto it = modems_.find(id);
  if (it == modems_.end()) return nullptr;
  auto handle = std::move(it->second);
  modems_.erase(it);
  return handle;
}

std::vector<std::uint32_t> ModemManager::new_page() {
  std::lock_guard lock(mutex_);
  ++generation_;
  std::vector<std::uint32_t> ids;
  for (const auto& [id, handle] : modems_) ids.push_back(id);
  return ids;
}

std::uint64_t ModemManager::generation() const {
  std::lock_guard lock(mutex_);
  return generation_;
}

void stop(ModemManager& manager, std::uint32_t id) {
  auto handle = manager.take(id);
  if (!handle) return;
  handle->stopped = true;
  if (handle->stop_link) handle->stop_link();
  handle->finished->wait_for(std::chrono::seconds(3));
}

std::size_t stop_all(ModemManager& manager) {
  auto ids = manager.new_page();
  for (auto id : ids) stop(manager, id);
  return ids.size();
}

}  // namespace modem
