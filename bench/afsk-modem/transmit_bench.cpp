// Encode and modulate time of one write, which runs while the modem record is locked (the
// receive thread waits for it): the largest write, several 4095-byte frames at 300 baud with
// 64 FX.25 check bytes asked for (frames that long go as plain AX.25, no FX.25 code holds
// them), beside the largest write that still goes as FX.25 and a typical APRS packet.

#include <vector>

#include <benchmark/benchmark.h>

#include "afsk_modem/kiss.hpp"
#include "afsk_modem/modem_record.hpp"

namespace {

using afsk_modem::ModemRecord;

constexpr std::uint32_t kRate = 48000;

// A KISS write of `count` data frames of `size` bytes (address part first, then filler).
std::vector<std::uint8_t> write_of(int count, std::size_t size) {
  std::vector<std::uint8_t> frame(size, 0x55);
  for (std::size_t i = 0; i < 14 && i < size; ++i) frame[i] = static_cast<std::uint8_t>(('A' + i % 26) << 1);
  std::vector<std::uint8_t> out;
  for (int i = 0; i < count; ++i) {
    frame[size - 1] = static_cast<std::uint8_t>(i);
    const auto wire = afsk_modem::kiss::data_frame(frame);
    out.insert(out.end(), wire.begin(), wire.end());
  }
  return out;
}

void encode(benchmark::State& state, const afsk_modem::ModeParams& mode, std::uint8_t fx25, int count, std::size_t size) {
  const auto bytes = write_of(count, size);
  ModemRecord record(afsk_modem::Receiver(mode, afsk_modem::Effort::normal, 8000), kRate, 0.6, fx25);
  std::size_t samples = 0;
  for (auto _ : state) {
    auto out = afsk_modem::encode_write(record, bytes);
    samples = out ? out->size() : 0;
    benchmark::DoNotOptimize(out);
  }
  state.counters["air_s"] = static_cast<double>(samples) / kRate;
  state.counters["MB"] = static_cast<double>(samples) * sizeof(float) / 1e6;
}

void LargestWrite(benchmark::State& state) {
  encode(state, afsk_modem::kHf300, 64, static_cast<int>(state.range(0)), 4095);
}
BENCHMARK(LargestWrite)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void LargestFx25Write(benchmark::State& state) {
  // 170 bytes still fit RS(255,191) with their FCS, flags and stuffing.
  encode(state, afsk_modem::kHf300, 64, static_cast<int>(state.range(0)), 170);
}
BENCHMARK(LargestFx25Write)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();

void AprsPacket(benchmark::State& state) { encode(state, afsk_modem::kVhf1200, 0, 1, 80); }
BENCHMARK(AprsPacket)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
