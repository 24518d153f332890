#pragma once
// The running modems, by id. The page generation tells a start in flight that the window
// loaded another page.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace modem {

// Signalled once by a modem's closing action; a stop waits on it for a while.
class Finished {
 public:
  void signal();
  // True when signalled before the time ran out.
  bool wait_for(std::chrono::milliseconds limit);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool signalled_ = false;
};

struct ModemHandle {
  std::atomic<bool> stopped{false};  // a transmission that starts later fails
  std::function<void()> stop_link;   // asks the audio thread to end, without waiting
  std::shared_ptr<Finished> finished = std::make_shared<Finished>();
};

class ModemManager {
 public:
  // Ids start at 1 and are never given twice.
  std::uint32_t next_id() { return next_id_++; }
  void add(std::uint32_t id, std::shared_ptr<ModemHandle> handle);
  // Fails with "the audio modem is not running".
  std::expected<std::shared_ptr<ModemHandle>, std::string> get(std::uint32_t id) const;
  // Out of the table; nothing for an unknown id.
  std::shared_ptr<ModemHandle> take(std::uint32_t id);
  // Page load: raises the page generation and answers the ids of the modems running now.
  std::vector<std::uint32_t> new_page();
  std::uint64_t generation() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::uint32_t, std::shared_ptr<ModemHandle>> modems_;
  std::uint64_t generation_ = 0;  // under mutex_
  std::atomic<std::uint32_t> next_id_{1};
};

// Ends one modem: out of the table, stopped, its link asked to end, then waits at most 3 s
// for its closing action. An unknown id does nothing.
void stop(ModemManager& manager, std::uint32_t id);

// Page load: raises the generation and stops every modem. Gives how many there were.
std::size_t stop_all(ModemManager& manager);

}  // namespace modem
