// How many times faster than real time the Morse decoder reads 48000 Hz audio on one core:
// steadily locked, and from a cold start that includes the lock and its 4 s replay.

#include <benchmark/benchmark.h>

#include "cw_audio.hpp"

namespace {

constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kBlock = 960;  // 20 ms, as a sound input delivers

const std::vector<float>& qso() {
  static const std::vector<float> audio = [] {
    auto a = cw_test::morse("CQ CQ DE DL1ABC DL1ABC PSE K RST 599 599 NAME JOE QTH BERLIN", 22, 700, kRate);
    cw_test::add_noise(a, cw_test::sigma_for_snr(15, cw::MorseSender::kLevel, kRate));
    return a;
  }();
  return audio;
}

void feed(cw::CwDecoder& d, std::span<const float> samples) {
  for (std::size_t at = 0; at < samples.size(); at += kBlock) {
    d.push(samples.subspan(at, std::min(kBlock, samples.size() - at)));
  }
}

void report(benchmark::State& state, std::size_t samples) {
  const double seconds = static_cast<double>(samples) / kRate * static_cast<double>(state.iterations());
  state.counters["x_realtime"] = benchmark::Counter(seconds, benchmark::Counter::kIsRate);
}

// Already locked: the steady cost per second of audio, no replay inside the timing.
void BM_DecodeLocked(benchmark::State& state) {
  const auto& audio = qso();
  auto d = cw::CwDecoder::with_range(kRate, 300, 2500);
  feed(d, audio);
  if (!d.pitch()) state.SkipWithError("did not lock");
  for (auto _ : state) {
    feed(d, audio);
    benchmark::DoNotOptimize(d.text());
  }
  report(state, audio.size());
}

// A new decoder each time: pitch search, the lock with its two replay passes, then reading.
void BM_DecodeWithLock(benchmark::State& state) {
  const auto& audio = qso();
  for (auto _ : state) {
    auto d = cw::CwDecoder::with_range(kRate, 300, 2500);
    feed(d, audio);
    benchmark::DoNotOptimize(d.finish());
  }
  report(state, audio.size());
}

// Stations taking turns at different pitches: a relock with replay every few seconds.
void BM_DecodeRelocking(benchmark::State& state) {
  static const std::vector<float> audio = [] {
    std::vector<float> a;
    const double pitches[] = {600, 900, 700, 1100, 500, 800};
    for (double p : pitches) cw_test::append(a, cw_test::morse("DE DL1ABC K", 22, p, kRate, 0, 0.3, 0.3));
    return a;
  }();
  for (auto _ : state) {
    auto d = cw::CwDecoder::with_range(kRate, 300, 2500);
    feed(d, audio);
    benchmark::DoNotOptimize(d.finish());
  }
  report(state, audio.size());
}

BENCHMARK(BM_DecodeLocked)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeWithLock)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeRelocking)->Unit(benchmark::kMillisecond);

}  // namespace
