/*
 * Keeps the table of running modems and takes them down in order. A handle is registered only if
 * the generation its caller read earlier still holds, so a page load shuts out starts begun before
 * it. Stopping takes the handle out of the table, asks the Tnc and the link to stop, then waits
 * for the closing action and for the transmitter to go idle. The table, the remembered endings and
 * the generation share one mutex, which is released before those waits.
 */
#include "modem/manager.hpp"

#include <chrono>

#include "modem/serial_ptt.hpp"
#include "serial/port_list.hpp"

namespace modem {

namespace {

std::optional<std::filesystem::path>& hid_root_for_tests() {
  static std::optional<std::filesystem::path> root;
  return root;
}

}  // namespace

void set_hid_root_for_tests(std::filesystem::path root) { hid_root_for_tests() = std::move(root); }

// The test root is copied here, so an Outside made earlier keeps the root it had.
Outside Outside::system() {
  return Outside{
      .audio = audio::default_host(),
      .hid = [root = hid_root_for_tests()]() -> std::unique_ptr<HidHost> {
        if (root) return std::make_unique<SystemHid>(os::linux::hid::Roots{*root / "sys", *root / "dev"});
        return std::make_unique<SystemHid>();
      },
      .list_ports = [] { return serial::list_ports(); },
      .open_port = open_keying_port,
  };
}

CaptureStep RecordingSlot::capture(std::span<const float> block) {
  std::lock_guard lock(mutex_);
  return modem::capture(recording_, block);
}

std::optional<Recording> RecordingSlot::replace(Recording next) {
  std::lock_guard lock(mutex_);
  // The old capture is returned rather than destroyed here, so its file is closed by the caller
  // after the lock is gone.
  return std::exchange(recording_, std::move(next));
}

std::optional<Recording> RecordingSlot::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(recording_, std::nullopt);
}

bool RecordingSlot::active() const {
  std::lock_guard lock(mutex_);
  return recording_.has_value();
}

common::Receiver<Finished> ModemHandle::take_finished() {
  std::lock_guard lock(finished_mutex_);
  return std::move(finished_);
}

std::uint64_t ModemManager::generation() const {
  std::lock_guard lock(mutex_);
  return generation_;
}

bool ModemManager::add(std::uint32_t id, std::shared_ptr<ModemHandle> handle, std::uint64_t generation) {
  std::lock_guard lock(mutex_);
  // Checked under the lock new_page takes: a start that read 4 is refused once a page load has
  // made it 5, so it cannot slip in behind the ids already collected.
  if (generation != generation_) return false;
  modems_[id] = std::move(handle);
  return true;
}

std::expected<std::shared_ptr<ModemHandle>, std::string> ModemManager::get(std::uint32_t id) const {
  std::lock_guard lock(mutex_);
  auto it = modems_.find(id);
  if (it == modems_.end()) return std::unexpected(std::string("the audio modem is not running"));
  return it->second;
}

std::expected<std::shared_ptr<afsk_modem::Tnc>, std::string> ModemManager::tnc(std::uint32_t id) const {
  {
    // The lock ends with this block because get takes the same mutex, which is not recursive.
    std::lock_guard lock(mutex_);
    if (auto why = ended_.find(id); why != ended_.end()) return std::unexpected(why->second);
  }
  auto handle = get(id);
  if (!handle) return std::unexpected(handle.error());
  return (*handle)->tnc;
}

std::shared_ptr<ModemHandle> ModemManager::ended(std::uint32_t id, const std::optional<std::string>& reason) {
  std::lock_guard lock(mutex_);
  auto it = modems_.find(id);
  if (it == modems_.end()) return nullptr;
  auto handle = std::move(it->second);
  modems_.erase(it);
  if (reason) {
    ended_[id] = *reason;
    // Ids only grow: the smallest is the one that ended longest ago, or near enough.
    if (ended_.size() > kEndedRemembered) ended_.erase(ended_.begin());
  }
  return handle;
}

std::shared_ptr<ModemHandle> ModemManager::remove(std::uint32_t id) {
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
  // The modems stay in the table; callers remove them by id, and one that ended meanwhile is
  // skipped.
  for (const auto& [id, handle] : modems_) ids.push_back(id);
  return ids;
}

namespace {

// A modem out of the table: its transmissions refused, its link asked to end.
void begin_stop(ModemHandle& handle) {
  handle.tnc->stop();
  handle.link.stop();
}

// Until `deadline` at most: the link's closing action, and the transmission that was on the air
// unkeyed.
void await_stop(ModemHandle& handle, std::chrono::steady_clock::time_point deadline) {
  if (auto finished = handle.take_finished()) finished.receive_or_give_up(deadline);
  handle.tnc->idle_by(deadline);
}

}  // namespace

void stop(ModemManager& manager, std::uint32_t id) {
  // Removal decides who stops the modem: of two callers with the same id, one gets the handle and
  // the other nothing.
  auto handle = manager.remove(id);
  if (!handle) return;
  begin_stop(*handle);
  // One deadline covers both waits: if the closing action takes 2 s, 1 s is left for the
  // transmission.
  await_stop(*handle, std::chrono::steady_clock::now() + std::chrono::seconds(3));
}

std::size_t stop_all(ModemManager& manager) {
  auto ids = manager.new_page();
  for (auto id : ids) stop(manager, id);
  return ids.size();
}

std::vector<std::shared_ptr<ModemHandle>> begin_stopping_all(ModemManager& manager) {
  std::vector<std::shared_ptr<ModemHandle>> handles;
  for (auto id : manager.new_page())
    if (auto handle = manager.remove(id)) handles.push_back(std::move(handle));
  // The modems are all asked before anyone waits, so they wind down side by side and await_stops
  // can hold them to a single deadline.
  for (auto& handle : handles) begin_stop(*handle);
  return handles;
}

void await_stops(const std::vector<std::shared_ptr<ModemHandle>>& handles,
                 std::chrono::steady_clock::time_point deadline) {
  for (const auto& handle : handles) await_stop(*handle, deadline);
}

}  // namespace modem
