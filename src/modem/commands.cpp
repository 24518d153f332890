/*
 * Carries out the page's modem commands. Listing, starting, stopping and writing are coroutines
 * that hand their blocking part to a pool and wait for it, while modem_stats and modem_capture do
 * their work directly in the caller. Work sent to the pool owns or shares what it uses: the
 * manager goes along through shared_from_this, so it must itself be held by a shared_ptr. Errors
 * travel as text in std::expected, and commands with nothing to answer give a JSON null.
 */
#include "modem/commands.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "common/base64.hpp"
#include "common/invalid_arg.hpp"
#include "modem/audio/sound_devices.hpp"
#include "modem/ptt_devices.hpp"
#include "modem/sink.hpp"
#include "modem/start.hpp"
#include "shell/app.hpp"

namespace modem {

using Json = nlohmann::ordered_json;
using Work = std::function<std::expected<Json, std::string>()>;

// Work for the blocking pool is made before the co_await: GCC 12 destroys a lambda with
// captures that is made inside a co_await expression twice.

runtime::Task<std::expected<Json, std::string>> modem_ptt_devices() {
  // This lambda has no captures, so it can be made inside the co_await.
  co_return co_await runtime::spawn_blocking<Json>("listing CM108 devices", [] { return ptt_device_listing(); });
}

runtime::Task<std::expected<Json, std::string>> modem_devices() {
  co_return co_await runtime::spawn_blocking<Json>("listing sound devices", []() -> std::expected<Json, std::string> {
    auto list = audio::list_devices(*audio::default_host());
    if (!list) return std::unexpected(list.error());
    return audio::to_json(*list);
  });
}

runtime::Task<std::expected<Json, std::string>> modem_start(shell::App& app, ModemManager& manager,
                                                            nlohmann::json options) {
  // Bad options are refused here, before any work goes to the pool.
  auto read = read_start_options(options);
  if (!read) co_return std::unexpected(common::invalid_arg("options", "modem_start", read.error()));
  // Read before the work is queued, so start receives the value from the time of the request, not
  // from whenever the pool gets to it.
  const std::uint64_t generation = manager.generation();
  // The lambda is mutable because it moves its captures into start, so it is good for one run.
  // Work is a std::function, so whatever is captured must be copyable.
  Work work = [registry = manager.shared_from_this(), options = std::move(*read), sink = Sink::window(app),
               generation]() mutable -> std::expected<Json, std::string> {
    auto started = start(std::move(registry), std::move(options), std::move(sink), generation);
    if (!started) return std::unexpected(started.error());
    return to_json(*started);
  };
  co_return co_await runtime::spawn_blocking<Json>("starting the modem", std::move(work));
}

runtime::Task<std::expected<Json, std::string>> modem_stop(ModemManager& manager, std::uint32_t id) {
  Work work = [registry = manager.shared_from_this(), id]() -> std::expected<Json, std::string> {
    // Nothing from stop is passed on; the answer is null either way.
    stop(*registry, id);
    return Json(nullptr);
  };
  co_return co_await runtime::spawn_blocking<Json>("stopping the modem", std::move(work));
}

// Decoding and the lookup of the modem come first, so bad Base64 or an unknown id fails without
// using the pool. When both are wrong, the Base64 error is the one returned.
runtime::Task<std::expected<Json, std::string>> modem_write(ModemManager& manager, std::uint32_t id, std::string data) {
  auto bytes = common::base64_decode(data);
  if (!bytes) co_return std::unexpected(bytes.error());
  auto tnc = manager.tnc(id);
  if (!tnc) co_return std::unexpected(tnc.error());
  // Captures the tnc itself and not the manager, so the write needs no second lookup by id once it
  // runs.
  Work work = [tnc = std::move(*tnc), bytes = std::move(*bytes)]() -> std::expected<Json, std::string> {
    if (auto sent = tnc->write(bytes); !sent) return std::unexpected(sent.error());
    return Json(nullptr);
  };
  co_return co_await runtime::spawn_blocking<Json>("the transmission", std::move(work));
}

Json modem_stats(ModemManager& manager, std::uint32_t id) {
  auto handle = manager.get(id);
  if (!handle) {
    // Holds the same keys in the same order as the answer for a running modem below, so the page
    // can read either one alike. Keep the two in step when adding a value.
    return {{"running", false},    {"signalLevel", 0},    {"framesDecoded", 0},      {"fcsErrors", 0},
            {"framesRepaired", 0}, {"modemMode", ""},     {"lastOffsetHz", nullptr}, {"framesFx25Corrected", 0},
            {"framesFx25", 0},     {"fx25CheckBytes", 0}, {"channelBusy", false},    {"transmitting", false},
            {"burstsSent", 0},     {"overruns", 0},       {"capturing", false},      {"inputName", ""},
            {"outputName", ""},    {"underruns", 0}};
  }
  // A reference into what handle holds, so handle must stay in scope until the answer is built.
  const ModemHandle& h = **handle;
  float level;
  afsk_modem::ReceiveCounters counters;
  std::string mode;
  std::optional<double> offset;
  std::uint8_t fx25;
  bool busy;
  {
    // Values are copied out in this block so that record is gone before the answer is built and
    // h.tnc is asked again. The mode's name is copied into a string of its own for the same
    // reason.
    auto record = h.tnc->record();
    level = record->receiver.signal_level();
    counters = record->receiver.counters();
    mode = std::string(record->mode.name);
    offset = record->receiver.last_offset_hz();
    fx25 = record->fx25_check_bytes;
    busy = record->channel_busy();
  }
  return {{"running", true},
          {"signalLevel", std::max(level, 0.0f)},
          {"framesDecoded", counters.frames_decoded},
          {"fcsErrors", counters.fcs_errors},
          {"framesRepaired", counters.frames_repaired},
          {"modemMode", mode},
          {"lastOffsetHz", offset ? Json(*offset) : Json(nullptr)},
          {"framesFx25Corrected", counters.frames_fx25_corrected},
          {"framesFx25", counters.frames_fx25},
          {"fx25CheckBytes", fx25},
          {"channelBusy", busy},
          {"transmitting", h.tnc->transmitting()},
          {"burstsSent", h.tnc->bursts_sent()},
          {"overruns", h.link.dropped()},
          {"capturing", h.recording.active()},
          {"inputName", h.opened.input_name},
          {"outputName", h.opened.output_name},
          // Silence the sound system itself played into a burst: the output was not fed in time.
          {"underruns", h.link.underruns()}};
}

// Unlike modem_stats, an unknown id is an error here. The answer comes as soon as the recording is
// set up, without waiting for the samples.
std::expected<std::string, std::string> modem_capture(shell::App& app, ModemManager& manager, std::uint32_t id,
                                                      std::uint32_t seconds) {
  auto handle = manager.get(id);
  if (!handle) return std::unexpected(handle.error());
  auto folder = app.app_local_data_dir();
  if (!folder) return std::unexpected(folder.error());
  const std::filesystem::path path = *folder / kCaptureFile;
  const std::uint32_t rate = (*handle)->opened.input_rate;
  // The length is counted in samples at the input's rate: 10 s at 48000 Hz is 480000. A request
  // for 0 s records 1 s, and one for 1000 s records 300 s. The product is formed in 64 bits so
  // that it cannot overflow.
  const std::uint64_t samples = std::uint64_t{rate} * std::clamp<std::uint32_t>(seconds, 1, 300);
  auto file = create_capture_file(path, rate);
  if (!file) return std::unexpected(fmt::format("could not write {}: {}", path.string(), file.error()));
  // The replaced capture is closed as it is, without a note, once the slot is free again.
  auto replaced = (*handle)->recording.replace(Recording{std::move(*file), samples});
  replaced.reset();
  return path.string();
}

}  // namespace modem
