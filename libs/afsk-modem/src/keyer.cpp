/*
 * Keys and unkeys a transmitter through a Ptt, with a watchdog thread that unkeys it once a keying
 * outlasts its limit. key_for records the start and the limit under state_mutex, wakes the
 * watchdog and only then drives the Ptt under ptt_mutex. Both sides unkey through force_up, and a
 * cut made by the watchdog is reported by the key_for call that ends the burst. The Keyer and the
 * thread share ownership of the state.
 */
#include "afsk_modem/keyer.hpp"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include <fmt/format.h>

namespace afsk_modem {

struct Keyer::Shared {
  Shared(std::unique_ptr<Ptt> p, Note n, Clock& c) : note(std::move(n)), clock(c), ptt(std::move(p)) {}

  Note note;
  Clock& clock;

  std::mutex ptt_mutex;
  std::unique_ptr<Ptt> ptt;

  std::mutex state_mutex;  // never held together with ptt_mutex
  Clock::duration limit{};
  std::optional<Clock::time_point> keyed_since;
  bool cut = false;   // the watchdog unkeyed the transmitter
  bool stop = false;  // the watchdog is to end
  std::condition_variable wake;

  // Numbers each keying, so that a watchdog that fires late unkeys only the keying it fired
  // for and never cuts the next burst short.
  std::atomic<std::uint64_t> keying{0};

  // Runs on the caller's thread or on the watchdog's, in both cases with neither mutex held.
  void notify(std::string text) {
    if (note) note(std::move(text));
  }

  // Unkeys; with `only` set, only while that keying is still the latest one.
  bool force_up(std::optional<std::uint64_t> only = std::nullopt) {
    for (int attempt = 1; attempt <= 3; ++attempt) {
      std::expected<void, std::string> result;
      {
        std::lock_guard lock(ptt_mutex);
        // key_for raises the number before it waits for ptt_mutex. If the number still matches
        // here, a newer burst can key only after this unkeying; if not, the transmitter belongs to
        // that burst and is left alone.
        if (only && keying.load() != *only) return true;
        result = ptt->key(false);
      }
      if (result) return true;
      notify(fmt::format("could not unkey the transmitter (attempt {} of {}): {}", attempt, 3, result.error()));
    }
    return false;
  }

  void watch() {
    std::unique_lock lock(state_mutex);
    while (!stop) {
      if (!keyed_since) {
        wake.wait(lock);
        continue;
      }
      const auto elapsed = clock.now() - *keyed_since;
      if (elapsed >= limit) {
        // Clearing the start makes the watchdog fire once per keying.
        keyed_since.reset();
        cut = true;
        // Read while state_mutex is held, under which key_for raises it, so it belongs to the
        // keying that ran out.
        const std::uint64_t fired_for = keying.load();
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
        lock.unlock();
        notify(fmt::format("the transmitter was keyed for over {} s and was unkeyed by the watchdog", seconds));
        force_up(fired_for);
        lock.lock();
        continue;
      }
      // Wakes at the deadline or on a change of state; either way the loop looks at everything
      // afresh.
      clock.wait_until(lock, wake, *keyed_since + limit);
    }
  }
};

Keyer::Keyer(std::unique_ptr<Ptt> ptt, Note note, Clock& clock)
    : shared_(std::make_shared<Shared>(std::move(ptt), std::move(note), clock)) {
  try {
    watchdog_ = std::thread([shared = shared_] {
      pthread_setname_np(pthread_self(), "modem-ptt-watch");  // "modem-ptt-watchdog", cut to 15 bytes
      shared->watch();
    });
  } catch (const std::system_error&) {
    // Keying still works; only the time limit goes unenforced.
  }
}

Keyer::~Keyer() {
  {
    std::lock_guard lock(shared_->state_mutex);
    // Set under the mutex, so that the watchdog cannot miss the wake-up between testing stop and
    // starting to wait.
    shared_->stop = true;
  }
  shared_->wake.notify_all();
  shared_->force_up();
  if (watchdog_.joinable()) watchdog_.join();
}

bool Keyer::force_up() { return shared_->force_up(); }

std::expected<void, std::string> Keyer::key_for(bool on, Clock::duration limit) {
  Shared& s = *shared_;
  if (on) {
    {
      std::lock_guard lock(s.state_mutex);
      // The time starts before the Ptt is driven, so a slow keying counts towards the limit.
      s.keyed_since = s.clock.now();
      s.limit = limit;
      s.cut = false;
      s.keying.fetch_add(1);
    }
    s.wake.notify_all();
    std::expected<void, std::string> keyed;
    {
      std::lock_guard lock(s.ptt_mutex);
      keyed = s.ptt->key(true);
    }
    if (keyed) return {};
    {
      std::lock_guard lock(s.state_mutex);
      s.keyed_since.reset();
    }
    s.wake.notify_all();
    // A failed call does not prove that the transmitter stayed off, so it is unkeyed anyway.
    s.force_up();
    return std::unexpected(fmt::format("could not key the transmitter: {}", keyed.error()));
  }

  // Unkeying comes before the start time is cleared, so the watchdog stays armed until the
  // attempts are over.
  const bool ok = s.force_up();
  bool was_cut;
  {
    std::lock_guard lock(s.state_mutex);
    s.keyed_since.reset();
    was_cut = std::exchange(s.cut, false);
  }
  s.wake.notify_all();
  if (!ok) return std::unexpected(std::string("could not unkey the transmitter"));
  if (was_cut) return std::unexpected(std::string("the transmitter was keyed for too long and was cut off"));
  return {};
}

}  // namespace afsk_modem
