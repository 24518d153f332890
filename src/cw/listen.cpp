/*
 * Runs the reading side of CW listening: blocks of samples go through the over reader, which
 * reports text as "cw-heard" events, and the decoder's state after each block is copied into the
 * shared statistics. The reader function owns the loop on its thread's stack, so one thread does
 * the decoding and the commands see just the statistics.
 */
#include "cw/listen.hpp"

#include <cmath>

#include "listen_input/listening_slot.hpp"

namespace cw {
namespace {

using nlohmann::json;

// JSON has no NaN or infinity: 612.5 stays 612.5, a NaN pitch becomes null.
json finite_or_null(double value) { return std::isfinite(value) ? json(value) : json(nullptr); }

}  // namespace

// over_ is built from setup_, which must stay declared before it, as members are initialised in
// that order. The callback keeps its own copy of the emitter.
ReadLoop::ReadLoop(ReadSetup setup)
    : setup_(std::move(setup)),
      over_(setup_.rate, setup_.min_hz, setup_.max_hz, setup_.clock.wall_ms, [emitter = setup_.emitter](const CwHeard& heard) {
        (*emitter)("cw-heard", {{"over", heard.over},
                                {"text", heard.text},
                                {"final", heard.final},
                                {"pitchHz", finite_or_null(heard.pitch_hz)},
                                {"wpm", finite_or_null(heard.wpm)},
                                {"startedAt", static_cast<double>(heard.started_at)}});
      }) {}

void ReadLoop::feed(std::span<const float> block) {
  CwStats& stats = *setup_.stats;
  stats.level.set(listen_input::rms(block));
  // Pushed before the decoder is read, so that pitch, speed and pattern include this block.
  over_.push(block);
  const CwDecoder& decoder = over_.decoder();
  stats.pitch.set(decoder.pitch());
  stats.wpm.set(decoder.wpm());
  if (decoder.pitch() && decoder.key_down()) stats.last_mark.set(setup_.clock.monotonic());
  // The pattern needs a dot length to tell dots from dashes, so it waits until pitch and speed are
  // known.
  if (decoder.pitch() && decoder.dot_ms() && !decoder.pending().empty()) {
    // An empty pattern leaves the last one on show.
    if (auto pattern = element_pattern(decoder.pending(), *decoder.dot_ms()); !pattern.empty()) {
      stats.pattern.set(std::move(pattern));
    }
  }
}

void ReadLoop::end() {
  // First the final report, then the clearing, so that no reading of the ended listening stays on
  // show.
  over_.end();
  CwStats& stats = *setup_.stats;
  stats.level.set(0);
  stats.pitch.set(std::nullopt);
  stats.wpm.set(std::nullopt);
  stats.last_mark.set(std::nullopt);
  stats.pattern.set({});
}

void reader(ReadSetup setup, common::Receiver<listen_input::Block> blocks) {
  ReadLoop loop(std::move(setup));
  listen_input::run("cw-read", loop, std::move(blocks));
}

}  // namespace cw
