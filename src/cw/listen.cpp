#include "cw/listen.hpp"

#include <cmath>

#include "cw/over_reader.hpp"
#include "runtime/thread_name.hpp"

namespace cw {
namespace {

using nlohmann::json;

json finite_or_null(double value) { return std::isfinite(value) ? json(value) : json(nullptr); }

}  // namespace

void reader(ReadParts parts) {
  runtime::set_thread_name("cw-read");
  CwStats& stats = *parts.stats;
  const common::Emitter& emitter = parts.emitter;
  CwOverReader over(parts.rate, parts.min_hz, parts.max_hz, parts.clock.wall_ms, [&emitter](const CwHeard& heard) {
    (*emitter)("cw-heard", {{"over", heard.over},
                            {"text", heard.text},
                            {"final", heard.final},
                            {"pitchHz", finite_or_null(heard.pitch_hz)},
                            {"wpm", finite_or_null(heard.wpm)},
                            {"startedAt", static_cast<double>(heard.started_at)}});
  });

  while (auto block = parts.blocks.receive()) {
    stats.level.set(listen_input::rms(*block));
    over.push(*block);
    const CwDecoder& decoder = over.decoder();
    stats.pitch.set(decoder.pitch());
    stats.wpm.set(decoder.wpm());
    if (decoder.pitch() && decoder.key_down()) stats.last_mark.set(parts.clock.monotonic());
    if (decoder.pitch() && decoder.dot_ms() && !decoder.pending().empty()) {
      // An empty pattern leaves the last one on show.
      if (auto pattern = element_pattern(decoder.pending(), *decoder.dot_ms()); !pattern.empty()) {
        stats.pattern.set(std::move(pattern));
      }
    }
  }

  over.end();
  stats.level.set(0);
  stats.pitch.set(std::nullopt);
  stats.wpm.set(std::nullopt);
  stats.last_mark.set(std::nullopt);
  stats.pattern.set({});
}

}  // namespace cw
