/*
 * Plays one WAV recording at a time on the default output. play_recording stops the current
 * playback, reads and parses the file, opens the output, converts the samples to its rate, puts
 * the link in the slot and hands the samples to a detached thread. The slot is shared between that
 * thread and its callers: a mutex guards the entry and the serial counter, and links are stopped
 * only after the mutex is released. The thread takes its own entry out by serial when it ends,
 * then emits the event.
 */
#include "sstv/playback.hpp"

#include <algorithm>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "common/files.hpp"
#include "common/os_error.hpp"
#include "common/regular_file.hpp"
#include "runtime/thread_name.hpp"
#include "wav/wav.hpp"

namespace sstv {
namespace {

std::string refused(std::string_view why) { return fmt::format("Could not play the recording: {}", why); }

}  // namespace

// Each output sample lies at i * step in the input. Four samples from 8000 to 16000 Hz give step
// 0.5 and eight outputs: output 1 is halfway between samples 0 and 1, while output 7, at 3.5, has
// no right neighbour and repeats sample 3.
std::vector<float> to_rate(std::span<const float> samples, std::uint32_t from, std::uint32_t to) {
  if (samples.empty() || from == 0 || to == 0 || from == to) return {samples.begin(), samples.end()};
  const double step = static_cast<double>(from) / to;
  const std::size_t n = samples.size();
  const auto m = static_cast<std::size_t>(std::floor(static_cast<double>(n) / step));
  std::vector<float> out(m);
  for (std::size_t i = 0; i < m; ++i) {
    const double x = static_cast<double>(i) * step;
    const auto j = std::min(static_cast<std::size_t>(x), n - 1);
    const float a = samples[j], b = j + 1 < n ? samples[j + 1] : a;
    out[i] = static_cast<float>(a + (b - a) * (x - static_cast<double>(j)));
  }
  return out;
}

std::uint64_t PlaybackSlot::put(modem::audio::AudioLink link, std::string uri, double seconds) {
  std::optional<Entry> before;
  std::uint64_t serial;
  {
    std::lock_guard lock(mutex_);
    serial = next_serial_++;
    // The old entry is only moved out under the lock and stopped after it, so position() and uri()
    // need not wait for an output to stop.
    before.swap(entry_);
    entry_.emplace(Entry{std::move(link), std::move(uri), std::chrono::steady_clock::now(), seconds, serial});
  }
  if (before) before->link.stop();
  return serial;
}

bool PlaybackSlot::take(std::uint64_t serial) {
  std::optional<Entry> taken;
  {
    std::lock_guard lock(mutex_);
    // A different serial means that a newer playback has the slot, and no entry means that this
    // one was already taken out. Neither case stops anything.
    if (!entry_ || entry_->serial != serial) return false;
    taken.swap(entry_);
  }
  taken->link.stop();
  return true;
}

void PlaybackSlot::stop() {
  std::optional<Entry> taken;
  {
    std::lock_guard lock(mutex_);
    taken.swap(entry_);
  }
  if (taken) taken->link.stop();
}

double PlaybackSlot::position() const {
  std::lock_guard lock(mutex_);
  if (!entry_) return 0;
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - entry_->started;
  // This is time by the clock, not a report from the device: 15 seconds into a 12 second recording
  // it answers 12.
  return std::min(elapsed.count(), entry_->seconds);
}

std::optional<std::string> PlaybackSlot::uri() const {
  std::lock_guard lock(mutex_);
  if (!entry_) return std::nullopt;
  return entry_->uri;
}

std::expected<double, std::string> play_recording(std::shared_ptr<PlaybackSlot> slot,
                                                  const std::optional<std::filesystem::path>& file, std::string uri,
                                                  std::shared_ptr<modem::audio::AudioHost> host,
                                                  common::Emitter emit) {
  // Comes before every check, so a request that fails also ends what was playing.
  slot->stop();
  if (!file) return std::unexpected(refused("no such file"));
  // Only a regular file of its SSTV folder: neither a planted link nor a FIFO.
  auto in = common::open_regular_in_folder(*file);
  if (!in) return std::unexpected(refused(fmt::format("could not read the recording: {}", in.error())));
  auto bytes = common::read_whole(in->fd.get());
  if (!bytes) return std::unexpected(refused(fmt::format("could not read the recording: {}", bytes.error())));
  auto wav = wav::parse(std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
  if (!wav) return std::unexpected(refused(fmt::format("could not read the recording: {}", wav.error())));
  bytes->clear();

  auto opened = modem::audio::open_either(std::move(host), std::nullopt, modem::audio::DeviceEntry{},
                                          [](std::optional<std::string>) {});
  if (!opened) return std::unexpected(refused(opened.error()));
  modem::audio::Player player = opened->player;
  const std::uint32_t rate = player.rate();
  std::vector<float> samples = to_rate(wav->samples, wav->rate, rate);
  wav->samples = {};
  // Counted after the conversion, at the output's own rate: 96000 samples at 48000 Hz are 2
  // seconds. The lower bound of 1 avoids dividing by a zero rate.
  const double seconds = static_cast<double>(samples.size()) / std::max<std::uint32_t>(rate, 1);

  // In the slot before the thread starts, so that even a playback that ends at once finds
  // its own record to take out.
  const std::uint64_t serial = slot->put(std::move(opened->link), uri, seconds);
  try {
    // The thread outlives this call, so it holds its own copies or shares of all it uses; nothing
    // is captured by reference.
    std::thread([slot, serial, uri, player, samples = std::move(samples), emit]() mutable {
      runtime::set_thread_name("sstv-playback");
      (void)player.play(std::move(samples));
      // The result does not matter: the event below is also due when stop() or a newer playback
      // took the entry first.
      slot->take(serial);
      (*emit)("sstv-playback", {{"uri", uri}, {"playing", false}});
    }).detach();
  } catch (const std::system_error& e) {
    // The thread could not be started, so nobody else would remove the entry, and uri() would go
    // on naming a recording that is not playing.
    slot->take(serial);
    return std::unexpected(refused(fmt::format("could not play the recording: {}", common::os_error(e.code().value()))));
  }
  return seconds;
}

}  // namespace sstv
