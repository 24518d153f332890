#pragma once
// The running modems, by id: ids handed out, lookups for the commands, and the ways a modem
// ends. The page generation tells a start in flight that the window loaded another page.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "afsk_modem/tnc.hpp"
#include "common/channel.hpp"
#include "modem/audio/audio_link.hpp"
#include "modem/hid_host.hpp"
#include "modem/recording.hpp"
#include "modem/serial_ptt.hpp"
#include "serial/entry.hpp"
#include "serial/manager.hpp"

namespace modem {

// What a modem's start reaches outside the host; tests put their own behind it.
struct Outside {
  std::shared_ptr<audio::AudioHost> audio = {};
  std::function<std::unique_ptr<HidHost>()> hid = {};
  std::function<std::expected<std::vector<serial::SerialEntry>, std::string>()> list_ports = {};
  // Opens a port for keying: 9600 baud, 100 ms limits, DTR low while opening.
  PortOpener open_port = {};

  static Outside system();
};

// For the test program only: CM108 keying lists and opens the HID devices of a tree of its own
// (`root`/sys and `root`/dev) in place of the machine's. Before the first modem starts.
void set_hid_root_for_tests(std::filesystem::path root);

// Sent once by a modem's closing action.
struct Finished {};

// The capture in progress of one modem, behind its own lock. Nothing slow happens under the
// lock (modem_stats takes it): a capture's file is finished or closed after it is released.
class RecordingSlot {
 public:
  // One block into the capture; a capture that ends with it comes back to be finished.
  CaptureStep capture(std::span<const float> block);
  // Puts `next` in place; the capture it replaces comes back, to be dropped unfinished.
  std::optional<Recording> replace(Recording next);
  // The capture still running, out of the slot.
  std::optional<Recording> take();
  bool active() const;

 private:
  mutable std::mutex mutex_;
  std::optional<Recording> recording_;
};

// One running modem, shared by the registry, its receive thread and the commands that look
// it up.
struct ModemHandle {
  ModemHandle(audio::AudioLink link, audio::Opened opened, std::shared_ptr<afsk_modem::Tnc> tnc,
              common::Receiver<Finished> finished)
      : link(std::move(link)), opened(std::move(opened)), tnc(std::move(tnc)), finished_(std::move(finished)) {}

  audio::AudioLink link;
  const audio::Opened opened;
  const std::shared_ptr<afsk_modem::Tnc> tnc;
  RecordingSlot recording;

  // The receiving end of the closing action's message, for the one stop that waits on it.
  common::Receiver<Finished> take_finished();

 private:
  std::mutex finished_mutex_;
  common::Receiver<Finished> finished_;
};

class ModemManager : public std::enable_shared_from_this<ModemManager> {
 public:
  explicit ModemManager(Outside outside = Outside::system()) : outside_(std::move(outside)) {}

  // Ids start at 1 and are never given twice, failed starts included.
  std::uint32_t take_id() { return next_id_++; }
  std::uint64_t generation() const;
  // Registers the modem unless the page generation moved on since `generation`.
  bool add(std::uint32_t id, std::shared_ptr<ModemHandle> handle, std::uint64_t generation);
  // Fails with "the audio modem is not running".
  std::expected<std::shared_ptr<ModemHandle>, std::string> get(std::uint32_t id) const;
  // For a transmission: fails as `get`, or, for a modem that ended by itself lately, with why.
  std::expected<std::shared_ptr<afsk_modem::Tnc>, std::string> tnc(std::uint32_t id) const;
  // Out of the table; nothing for an unknown id.
  std::shared_ptr<ModemHandle> remove(std::uint32_t id);
  // The modem ended by itself: out of the table as `remove`, with `reason` remembered for the
  // transmissions asked of it later (the latest kEndedRemembered).
  std::shared_ptr<ModemHandle> ended(std::uint32_t id, const std::optional<std::string>& reason);

  static constexpr std::size_t kEndedRemembered = 64;
  // Page load: raises the page generation and answers the ids of the modems running now.
  std::vector<std::uint32_t> new_page();

  const Outside& outside() const { return outside_; }

 private:
  const Outside outside_;
  mutable std::mutex mutex_;
  std::map<std::uint32_t, std::shared_ptr<ModemHandle>> modems_;
  std::map<std::uint32_t, std::string> ended_;  // under mutex_: id -> why it ended, the latest only
  std::uint64_t generation_ = 0;  // under mutex_
  std::atomic<std::uint32_t> next_id_{1};
};

// Ends one modem: out of the table, its transmissions refused, its link asked to end; then
// waits at most 3 s for its closing action and for a transmission on the air to unkey. An
// unknown id does nothing.
void stop(ModemManager& manager, std::uint32_t id);

// Page load: raises the generation and stops every modem, one after the other. Gives how many
// there were.
std::size_t stop_all(ModemManager& manager);

// The program is ending: raises the generation, so that no start under way registers, and asks
// every modem to stop at once, without waiting; gives them for await_stops.
std::vector<std::shared_ptr<ModemHandle>> begin_stopping_all(ModemManager& manager);
// Waits for the modems begin_stopping_all gave until `deadline` at most.
void await_stops(const std::vector<std::shared_ptr<ModemHandle>>& handles,
                 std::chrono::steady_clock::time_point deadline);

}  // namespace modem
