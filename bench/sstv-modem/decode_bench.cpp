// Receiving speed: one whole picture per iteration at 48000 Hz, through 1024-sample blocks as
// a sound card delivers them. The "realtime" counter is seconds of audio per second of CPU.
#include <benchmark/benchmark.h>

#include "round_trip.hpp"

namespace sstv_modem::testing {
namespace {

void decode(benchmark::State& state, const char* name) {
  const SstvMode m = mode(name);
  const auto modes = *parse_modes(modes_text());
  const auto x = sound(m, test_picture(m.width, m.height), {.rate = 48000, .snr_db = 30});
  const double seconds = static_cast<double>(x.size()) / 48000;
  std::size_t lines = 0;
  for (auto _ : state) {
    Heard heard;
    SstvDecoder decoder(48000, modes, heard);
    receive(decoder, x, 1024);
    lines = heard.finished.empty() ? 0 : heard.finished.front().lines_done;
  }
  state.counters["realtime"] = benchmark::Counter(seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["lines"] = static_cast<double>(lines);
}

BENCHMARK_CAPTURE(decode, martin_m1, "Martin M1")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(decode, robot_36, "Robot 36")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(decode, pd120, "PD120")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace sstv_modem::testing
