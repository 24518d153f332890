// The modem host's whole receive chain at maximum effort ("vhf1200", six demodulators, 138
// slices), from a 25 ms block of 48000 Hz audio to the "modem-data" emit: the capture check,
// the bank under the modem record's lock, KISS framing, Base64 and the event's JSON. Reported
// as a multiple of real time on one core over 10 s of packets, and as the longest single
// block (CPU time of this thread) against the block's own 25 ms, on clean packets and on a
// long frame whose damage sets every slice's repair search going.

#include <time.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "afsk_modem/modem_record.hpp"
#include "afsk_modem/tnc2_parse.hpp"
#include "modem/audio/player.hpp"
#include "modem/receive.hpp"
#include "modem/sink.hpp"
#include "shell/app.hpp"

namespace {

using namespace modem;

constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kBlock = kRate / 40;
constexpr double kSeconds = 10.0;

// The bursts of our own transmitter for `lines`, one after another with a second of quiet.
std::vector<float> bursts(const std::vector<std::string>& lines) {
  afsk_modem::ModemRecord tx(afsk_modem::Receiver(afsk_modem::kVhf1200, afsk_modem::Effort::normal, kRate), kRate, 0.5,
                             0);
  std::vector<float> audio;
  for (const auto& line : lines) {
    const std::vector<std::vector<std::uint8_t>> frames{*afsk_modem::tnc2::parse(line)};
    const auto burst = afsk_modem::encode_frames(tx, frames);
    audio.insert(audio.end(), burst.begin(), burst.end());
    audio.insert(audio.end(), kRate, 0.0f);
  }
  return audio;
}

std::vector<float> ten_seconds_of_packets() {
  std::vector<std::string> lines;
  for (int i = 0; i < 8; ++i)
    lines.push_back(
        fmt::format("N0CALL-{}>APRS,WIDE1-1,WIDE2-1:!4903.50N/07201.75W-benchmark frame {} with some text", i + 1, i));
  const auto one = bursts(lines);
  std::vector<float> out;
  while (out.size() < kSeconds * kRate) out.insert(out.end(), one.begin(), one.end());
  out.resize(static_cast<std::size_t>(kSeconds * kRate));
  return out;
}

// One long frame hit in its middle by 20 ms of loud noise.
std::vector<float> damaged_long_frame() {
  std::string info = "!4903.50N/07201.75W-";
  while (info.size() < 250) info += "a long frame to be damaged in its middle ";
  info.resize(250);
  auto audio = bursts({"N0CALL-1>APRS,WIDE1-1,WIDE2-1:" + info});
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> loud(-1.0f, 1.0f);
  const std::size_t hit = audio.size() * 4 / 10;
  for (std::size_t i = hit; i < hit + kRate / 50; ++i) audio[i] = loud(rng);
  return audio;
}

// A running modem's handle without devices: the receive chain needs its record and capture.
std::shared_ptr<ModemHandle> maximum_effort_modem() {
  auto player = std::make_shared<audio::PlayerShared>(afsk_modem::Clock::system());
  auto tnc = std::make_shared<afsk_modem::Tnc>(
      std::make_unique<audio::Player>(player, kRate), nullptr, [](std::string) {},
      afsk_modem::ModemRecord(afsk_modem::Receiver(afsk_modem::kVhf1200, afsk_modem::Effort::maximum, kRate), kRate,
                              0.6, 0));
  return std::make_shared<ModemHandle>(
      audio::AudioLink(common::Sender<audio::Control>(), player, std::make_shared<audio::LinkCounters>()),
      audio::Opened{}, tnc, common::channel<Finished>(1).second);
}

double thread_cpu_ms() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

shell::App& app() {
  static const auto headless = shell::App::headless(shell::Config{});
  return *headless;
}

// Arg: 0 ten seconds of clean packets, 1 the damaged long frame.
void BM_ReceiveChainMaximumEffort(benchmark::State& state) {
  const auto audio = state.range(0) == 0 ? ten_seconds_of_packets() : damaged_long_frame();
  std::size_t events = 0;
  Sink sink = Sink::window(app());
  auto emit = sink.data;
  sink.data = [&](std::uint32_t id, std::vector<std::uint8_t> kiss) {
    ++events;
    emit(id, std::move(kiss));
  };
  sink.note = [](std::string) {};
  double worst = 0.0;
  for (auto _ : state) {
    auto handle = maximum_effort_modem();
    for (std::size_t at = 0; at < audio.size(); at += kBlock) {
      const double start = thread_cpu_ms();
      receive_block(*handle, std::span<const float>(audio).subspan(at, std::min(kBlock, audio.size() - at)), sink, 1);
      worst = std::max(worst, thread_cpu_ms() - start);
    }
  }
  const double seconds = static_cast<double>(audio.size()) / kRate;
  state.SetLabel(state.range(0) == 0 ? "10 s of packets" : "a damaged long frame");
  state.counters["x_realtime"] =
      benchmark::Counter(seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["worst_block_ms"] = worst;
  state.counters["block_ms"] = 1000.0 * kBlock / kRate;
  state.counters["events_per_pass"] = static_cast<double>(events) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ReceiveChainMaximumEffort)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
