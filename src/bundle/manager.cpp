/*
 * Keeps the state shared by the bundle commands and decides which recorded bundle is served.
 * load_current takes the record's current bundle through open_recorded and puts it into the slot,
 * or falls back until a bundle passes or the built-in one remains. It changes the record only in
 * memory, so the caller writes it with write_state and then sweeps. Callers hold the state lock
 * around that sequence; the saving lock is taken inside it, for the set of ids whose archives a
 * sweep must spare.
 */
#include "bundle/manager.hpp"

#include <utility>

#include <fmt/format.h>

#include "bundle/bundle_id.hpp"
#include "bundle/transitions.hpp"
#include "common/files.hpp"

namespace bundle {
namespace {

using nlohmann::ordered_json;

}  // namespace

ordered_json to_json(const RunningBundle& running) {
  ordered_json out = ordered_json::object();
  out["id"] = running.id ? ordered_json(*running.id) : ordered_json(nullptr);
  out["built"] = running.built;
  out["builtIn"] = running.built_in;
  return out;
}

BundleManager::BundleManager(std::filesystem::path held_folder, std::string public_key, std::string host_fingerprint,
                             std::shared_ptr<Slot> slot, std::chrono::steady_clock::duration life_limit)
    : store_(held_folder / kFolder),
      journal_(held_folder),
      public_key_(std::move(public_key)),
      host_fingerprint_(std::move(host_fingerprint)),
      slot_(std::move(slot)),
      life_limit_(life_limit),
      alive_at_(std::chrono::steady_clock::now()) {}

void BundleManager::mark_alive() {
  std::lock_guard lock(alive_lock_);
  alive_at_ = std::chrono::steady_clock::now();
}

std::chrono::steady_clock::time_point BundleManager::alive_at() const {
  std::lock_guard lock(alive_lock_);
  return alive_at_;
}

RunningBundle BundleManager::running() const {
  // The one shared pointer supplies both values, so a slot change in between cannot mix the id of
  // one bundle with the time of another.
  if (auto loaded = slot_->current()) return {loaded->manifest().id, loaded->manifest().built, false};
  Floor floor = slot_->floor();
  return {floor.id.empty() ? std::nullopt : std::optional<std::string>(floor.id), floor.built, true};
}

BundleState BundleManager::read_state() const {
  std::lock_guard saving(saving_lock_);
  // Qualified, because the member of the same name hides the namespace's function.
  return bundle::read_state(store_, journal_, saving_);
}

void BundleManager::write_state(const BundleState& state) const { bundle::write_state(store_, journal_, state); }

void BundleManager::sweep(const BundleState& state) const {
  std::lock_guard saving(saving_lock_);
  store_.sweep(state, saving_);
}

// Waits for a sweep under way, as that holds the same lock; a sweep starting later finds the id in
// the set.
BundleManager::Saving::Saving(const BundleManager& manager, std::string id) : manager_(manager), id_(std::move(id)) {
  std::lock_guard lock(manager_.saving_lock_);
  manager_.saving_.insert(id_);
}

BundleManager::Saving::~Saving() {
  std::lock_guard lock(manager_.saving_lock_);
  manager_.saving_.erase(id_);
}

namespace {

// The checks a recorded bundle passes before it is served; the first failure is the reason.
std::expected<std::shared_ptr<const Loaded>, std::string> open_recorded(const BundleManager& manager, const Record& r) {
  auto path = manager.store().archive_path(r.id);
  if (!path) return std::unexpected(path.error());
  auto bytes = common::read_own(*path);
  if (!bytes) return std::unexpected(fmt::format("its archive could not be read: {}", bytes.error()));
  // A cheap test before the signature is computed over the whole archive.
  if (bytes->size() != r.size) {
    return std::unexpected(fmt::format("its archive is {} bytes, not the {} that were downloaded", bytes->size(), r.size));
  }
  auto loaded = Loaded::open(std::vector<std::uint8_t>(bytes->begin(), bytes->end()), manager.public_key(), r.signature);
  if (!loaded) return std::unexpected(loaded.error());
  const BundleManifest& manifest = (*loaded)->manifest();
  // The signature proves the archive, not that it is the one recorded under this id.
  if (manifest.id != r.id) return std::unexpected(fmt::format("its archive is bundle {}", short_id(manifest.id)));
  if (manifest.fingerprint != manager.host_fingerprint()) {
    return std::unexpected(std::string("it was built for another host"));
  }
  Floor floor = manager.slot().floor();
  // Strictly newer is required: with a floor built at 100, a bundle built at 100 is refused and
  // one at 101 passes. While no floor is set its time is 0, which every complete manifest exceeds.
  if (manifest.id == floor.id || manifest.built <= floor.built) {
    return std::unexpected(std::string("the bundle built into this version is the same or newer"));
  }
  return loaded;
}

}  // namespace

void BundleManager::load_current(BundleState& state) const {
  while (state.current) {
    Record& r = *state.current;
    // An unconfirmed bundle starting at 0 tries is loaded with the count going to 1, then to 2 at
    // the next start; the third start finds 2 and abandons it.
    if (!r.confirmed && r.tries >= 2) {
      // Noted before abandon runs, because `r` refers into state.current, which abandon works on.
      journal_.note(fmt::format("bundle {} was loaded {} times and never said it was running: abandoned", short_id(r.id),
                                r.tries));
      abandon(state);
      continue;
    }
    auto loaded = open_recorded(*this, r);
    if (loaded) {
      // Counted in memory only; the try is lost unless the caller writes the record afterwards. A
      // confirmed bundle is not counted.
      if (!r.confirmed) ++r.tries;
      slot_->set(*std::move(loaded));
      return;
    }
    journal_.note(fmt::format("not loading bundle {}: {}", short_id(r.id), loaded.error()));
    // A bundle that cannot be opened did not fail by itself: it does not go to `failed`.
    state.current = std::exchange(state.previous, std::nullopt);
  }
  slot_->set(nullptr);
}

ordered_json BundleManager::info(const BundleState& state, bool download) const {
  ordered_json waiting = nullptr;
  // Null means nothing waits; an object with a null id means a return to the built-in bundle
  // waits.
  if (state.waiting) {
    waiting = ordered_json::object();
    if (const Record* r = waiting_bundle(state)) {
      waiting["id"] = r->id;
      waiting["notes"] = r->notes ? ordered_json(*r->notes) : ordered_json(nullptr);
    } else {
      waiting["id"] = nullptr;
      waiting["notes"] = nullptr;
    }
  }
  ordered_json out = ordered_json::object();
  out["enabled"] = enabled();
  out["fingerprint"] = host_fingerprint_;
  out["running"] = to_json(running());
  out["waiting"] = std::move(waiting);
  out["download"] = download;
  return out;
}

}  // namespace bundle
