#pragma once
// BundleManager, the state object every bundle command works through: the bundle folder and
// its record, the journal, the updater key, the shared slot, the offer of the last feed check
// and the sign of life of a freshly loaded bundle.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "bundle/feed.hpp"
#include "bundle/slot.hpp"
#include "bundle/state.hpp"
#include "bundle/store.hpp"
#include "journal/journal.hpp"

namespace bundle {

// What is served now.
struct RunningBundle {
  std::optional<std::string> id;  // none for a built-in bundle without a readable manifest
  std::uint64_t built = 0;
  bool built_in = true;
  bool operator==(const RunningBundle&) const = default;
};

// {"id","built","builtIn"}, as the page global and BundleInfo carry it.
nlohmann::ordered_json to_json(const RunningBundle& running);

// What the last feed check kept for downloading.
struct OfferCell {
  std::string feed_base;
  std::optional<Offer> offer;
  bool downloading = false;
};

inline constexpr std::chrono::seconds kLifeLimit{45};

class BundleManager {
 public:
  // The bundle folder is "bundles" in `held_folder`. The alive stamp starts now.
  BundleManager(std::filesystem::path held_folder, std::string public_key, std::string host_fingerprint,
                std::shared_ptr<Slot> slot, std::chrono::steady_clock::duration life_limit = kLifeLimit);

  const BundleStore& store() const { return store_; }
  const journal::Journal& journal() const { return journal_; }
  const std::string& public_key() const { return public_key_; }
  const std::string& host_fingerprint() const { return host_fingerprint_; }
  Slot& slot() const { return *slot_; }
  bool enabled() const { return true; }
  // How long a loaded bundle may stay silent before the life watch gives up on it.
  std::chrono::steady_clock::duration life_limit() const { return life_limit_; }

  // Held across every read-modify-write of the record, never across a network request.
  std::mutex& state_lock() const { return state_lock_; }

  // The offer cell, under its own lock for as long as the answer lives.
  struct LockedOffer {
    std::unique_lock<std::mutex> lock;
    OfferCell& cell;
  };
  LockedOffer offer_cell() { return {std::unique_lock(offer_lock_), offer_cell_}; }

  void mark_alive();
  std::chrono::steady_clock::time_point alive_at() const;

  RunningBundle running() const;

  // The record for a change; an unreadable one is removed with every archive, noted, and read
  // as empty. Call with the state lock held.
  BundleState read_state() const;
  // A failure is noted; the record in memory stays as decided.
  void write_state(const BundleState& state) const;
  // Removes what the record no longer names, sparing archives being saved. Call with the state
  // lock held, after write_state.
  void sweep(const BundleState& state) const;

  // While it lives, no sweep removes the archive of bundle `id` or its part file. A download
  // saves its archive before it records it, and any change of the record may come in between;
  // it takes this before it writes anything and lets it go once the archive is recorded or
  // given up.
  class Saving {
   public:
    Saving(const BundleManager& manager, std::string id);
    ~Saving();
    Saving(const Saving&) = delete;
    Saving& operator=(const Saving&) = delete;

   private:
    const BundleManager& manager_;
    std::string id_;
  };

  // The program is ending: a feed check or a download under way stops within about a second
  // without keeping anything, and none starts any more. Any thread.
  void stop_requests() { ending_ = true; }
  const std::atomic<bool>& ending() const { return ending_; }

  // Tests only: runs between a download's save of its archive and the record of it.
  std::function<void()> after_save;

  // Loads `current` into the slot, counting its tries; a bundle that fails its checks gives way
  // to `previous`, one loaded twice without confirming is abandoned; with no current bundle the
  // slot serves the built-in one. Every fall-back is a journal note. Call with the state lock held.
  void load_current(BundleState& state) const;

  // BundleInfo: {"enabled","fingerprint","running","waiting","download"}.
  nlohmann::ordered_json info(const BundleState& state, bool download) const;

 private:
  BundleStore store_;
  journal::Journal journal_;
  std::string public_key_;
  std::string host_fingerprint_;
  std::shared_ptr<Slot> slot_;
  std::chrono::steady_clock::duration life_limit_;

  mutable std::mutex state_lock_;
  std::mutex offer_lock_;
  OfferCell offer_cell_;
  std::atomic<bool> ending_{false};
  mutable std::mutex alive_lock_;
  std::chrono::steady_clock::time_point alive_at_;
  // Held through every sweep, so an archive taken into `saving_` is never half-way through
  // one that did not see it.
  mutable std::mutex saving_lock_;
  mutable std::set<std::string> saving_;
};

}  // namespace bundle
