#include "sstv/listen.hpp"

#include <cmath>

#include "listen_input/listening_slot.hpp"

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

ListenLoop::ListenLoop(ListenSetup setup)
    : setup_(std::move(setup)),
      heard_(setup_.emitter, setup_.root, setup_.rate, setup_.record, setup_.clock),
      decoder_(setup_.rate, setup_.modes, heard_),
      applied_(setup_.stats->locked_name.get()) {
  decoder_.set_locked_mode(mode_named(setup_.modes, applied_));
}

void ListenLoop::feed(std::span<const float> block) {
  SstvStats& stats = *setup_.stats;
  stats.level.set(listen_input::rms(block));
  stats.copy.feed(block);
  // A change of lock reaches the receiver at the next block; a picture coming in keeps its mode.
  if (std::string locked = stats.locked_name.get(); locked != applied_) {
    decoder_.set_locked_mode(mode_named(setup_.modes, locked));
    applied_ = std::move(locked);
  }
  heard_.record(block);
  decoder_.push(block);
  const sstv_modem::Reception* reception = decoder_.reception();
  if (reception && reception->announced) {
    stats.current.set(Current{reception->mode->name, reception->lines_done, reception->mode->height});
  } else {
    stats.current.set(std::nullopt);
  }
  heard_.identify(block);
  heard_.send_notes();
}

void ListenLoop::end() {
  decoder_.interrupt();
  heard_.end();
  setup_.stats->current.set(std::nullopt);
  setup_.stats->level.set(0);
  if (auto copy = setup_.stats->copy.close()) {
    copy.reset();
    report_speaker(setup_.emitter, SpeakerPart::receive, "off", "");
  }
}

void listen(ListenSetup setup, common::Receiver<listen_input::Block> blocks) {
  ListenLoop loop(std::move(setup));
  listen_input::run("sstv-listen", loop, std::move(blocks));
}

}  // namespace sstv
