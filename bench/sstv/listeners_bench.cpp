// Every listener the host runs on one sound input, on one core: the SSTV listening loop (level,
// recording, receiver with previews and the saved picture, identification) and the CW reading
// loop (over reader and statistics), each fed its own copy of every 25 ms block of a 48000 Hz
// input, as the shared input hands them out. The input is a station's Morse identification, a
// Robot 36 picture and the identification again, in noise. The "realtime" counter is seconds
// of audio per second taken: how many times faster than real time the whole set keeps up.
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "cw/listen.hpp"
#include "cw_audio.hpp"
#include "round_trip.hpp"
#include "sstv/listen.hpp"

namespace {

namespace fs = std::filesystem;
using namespace sstv_modem::testing;

constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kBlock = kRate / 40;

std::vector<float> input_sound() {
  const sstv_modem::SstvMode m = mode("Robot 36");
  std::vector<float> x = cw_test::morse("DE N0CALL", 20, 700, kRate);
  const auto picture = sound(m, test_picture(m.width, m.height), {.rate = kRate, .lead_s = 1});
  x.insert(x.end(), picture.begin(), picture.end());
  const auto id = cw_test::morse("DE N0CALL", 20, 700, kRate, 0, 0.5, 12);
  x.insert(x.end(), id.begin(), id.end());
  return impaired(std::move(x), {.rate = kRate, .snr_db = 25, .lead_s = 0});
}

// The whole process on the core it starts on, so that nothing here runs beside it.
void one_core() {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(sched_getcpu(), &set);
  sched_setaffinity(0, sizeof set, &set);
}

void all_listeners(benchmark::State& state) {
  one_core();
  const auto x = input_sound();
  const auto modes = *sstv_modem::parse_modes(modes_text());
  const fs::path root = fs::temp_directory_path() / ("pellucor-listeners-bench-" + std::to_string(::getpid()));
  std::atomic<int> pictures{0}, ids{0}, heard{0};
  auto emitter = std::make_shared<const common::EventSink>([&](std::string_view name, const nlohmann::ordered_json& payload) {
    if (name == "sstv-finished" && payload["uri"] != "") ++pictures;
    if (name == "sstv-id" && payload["final"] == true && payload["text"] == "DE N0CALL") ++ids;
    if (name == "cw-heard" && payload["final"] == true) ++heard;
  });

  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(root);
    // Previews come once a second of audio, as on a sound card.
    std::size_t samples = 0;
    common::Clocks clock{[] { return std::uint64_t{1700000000000}; },
                         [&samples] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(samples / 48)); }};
    sstv::ListenLoop sstv({kRate, modes, true, std::make_shared<sstv::SstvStats>(), root, emitter, clock});
    cw::ReadLoop cw({std::make_shared<cw::CwStats>(), emitter, 300, 2500, kRate, clock});
    state.ResumeTiming();
    for (std::size_t at = 0; at < x.size(); at += kBlock) {
      const auto end = x.begin() + static_cast<std::ptrdiff_t>(std::min(at + kBlock, x.size()));
      listen_input::Block for_sstv(x.begin() + static_cast<std::ptrdiff_t>(at), end);
      listen_input::Block for_cw(for_sstv);
      sstv.feed(for_sstv);
      cw.feed(for_cw);
      samples = at;
    }
    sstv.end();
    cw.end();
  }
  fs::remove_all(root);
  const double seconds = static_cast<double>(x.size()) / kRate;
  state.counters["realtime"] = benchmark::Counter(seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  const auto per_run = [&](int n) { return static_cast<double>(n) / static_cast<double>(state.iterations()); };
  state.counters["pictures"] = per_run(pictures);
  state.counters["ids"] = per_run(ids);
  state.counters["overs"] = per_run(heard);
}

BENCHMARK(all_listeners)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

}  // namespace
