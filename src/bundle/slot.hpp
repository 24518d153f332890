#pragma once
// The one holder, per process, of the downloaded bundle being served, the built-in bundle's
// floor and the page-global producer. Shared by the asset provider and the bundle manager.
// Locks are held only to copy or replace a reference, never while an archive entry is read or
// the producer runs.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "bundle/loaded.hpp"

namespace bundle {

// The script element that sets the page global (see page_global_script), shared by every page
// that carries it; none when it cannot be built. Called from worker threads, several at once.
using PageGlobal = std::function<std::shared_ptr<const std::string>()>;

struct Floor {
  std::string id;  // empty when the built-in manifest is missing or unreadable
  std::uint64_t built = 0;
};

class Slot {
 public:
  // The downloaded bundle being served; none while the built-in assets are served.
  std::shared_ptr<const Loaded> current() const;
  void set(std::shared_ptr<const Loaded> loaded);

  // Empty text and 0 until set_floor has run.
  Floor floor() const;
  // Only the first call counts.
  void set_floor(Floor floor);

  // An empty function removes the producer.
  void set_page_global(PageGlobal producer);
  std::shared_ptr<const PageGlobal> page_global() const;

 private:
  mutable std::shared_mutex loaded_lock_;
  std::shared_ptr<const Loaded> loaded_;

  mutable std::mutex floor_lock_;
  std::optional<Floor> floor_;

  mutable std::shared_mutex producer_lock_;
  std::shared_ptr<const PageGlobal> producer_;
};

}  // namespace bundle
