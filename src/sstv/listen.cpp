#include "sstv/listen.hpp"

#include <cmath>

#include "runtime/thread_name.hpp"
#include "sstv_modem/decoder.hpp"

namespace sstv {
namespace {

// The first mode of that name in the page's order; none for a name no mode has.
const sstv_modem::SstvMode* mode_named(const std::vector<sstv_modem::SstvMode>& modes, const std::string& name) {
  for (const auto& mode : modes) {
    if (mode.name == name) return &mode;
  }
  return nullptr;
}

}  // namespace

void listen(ListenParts parts) {
  runtime::set_thread_name("sstv-listen");
  SstvStats& stats = *parts.stats;
  Heard heard(parts.emitter, parts.root, parts.rate, parts.record, parts.clock);
  sstv_modem::SstvDecoder decoder(parts.rate, parts.modes, heard);
  std::string applied = stats.locked_name.get();
  decoder.set_locked_mode(mode_named(parts.modes, applied));

  while (auto block = parts.blocks.receive()) {
    stats.level.set(listen_input::rms(*block));
    // A change of lock reaches the receiver at the next block; a picture coming in keeps its mode.
    if (std::string locked = stats.locked_name.get(); locked != applied) {
      decoder.set_locked_mode(mode_named(parts.modes, locked));
      applied = std::move(locked);
    }
    heard.record(*block);
    decoder.push(*block);
    const sstv_modem::Reception* reception = decoder.reception();
    if (reception && reception->announced) {
      stats.current.set(Current{reception->mode->name, reception->lines_done, reception->mode->height});
    } else {
      stats.current.set(std::nullopt);
    }
    heard.identify(*block);
    heard.send_notes();
  }

  decoder.interrupt();
  heard.end();
  stats.current.set(std::nullopt);
  stats.level.set(0);
}

}  // namespace sstv
