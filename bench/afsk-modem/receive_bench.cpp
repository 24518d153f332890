// Receive speed of the modem at 48000 Hz as a multiple of real time on one core, per profile
// set, on clean packets (made by Dire Wolf's gen_packets), white noise and silence; and the
// longest time one 25 ms block takes with maximum effort when a long frame arrives damaged
// and every slice runs its repair search.

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "afsk_modem/receiver.hpp"
#include "wav/wav.hpp"

namespace {

namespace fs = std::filesystem;
using afsk_modem::Effort;
using afsk_modem::ModeParams;
using afsk_modem::Receiver;

constexpr std::uint32_t kRate = 48000;
constexpr double kSeconds = 10.0;

const ModeParams& mode_of(int set) { return set < 2 ? afsk_modem::kVhf1200 : afsk_modem::kHf300; }
Effort effort_of(int set) { return set % 2 == 1 ? Effort::maximum : Effort::normal; }

// Runs gen_packets on `lines` in a scratch folder; the samples, or empty when it failed.
std::vector<float> gen_packets(const std::vector<std::string>& lines, const std::string& options) {
  char dir[] = "/tmp/afsk-bench-XXXXXX";
  if (!mkdtemp(dir)) return {};
  const fs::path folder(dir), text = folder / "frames.txt", wav = folder / "out.wav";
  {
    std::ofstream out(text);
    for (const auto& l : lines) out << l << "\n";
  }
  const std::string command =
      fmt::format("gen_packets -r {} {} -o '{}' '{}' >/dev/null 2>&1", kRate, options, wav.string(), text.string());
  std::vector<float> samples;
  if (std::system(command.c_str()) == 0) {
    std::ifstream in(wav, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (auto parsed = wav::parse(bytes)) samples = std::move(parsed->samples);
  }
  fs::remove_all(folder);
  return samples;
}

std::vector<float> clean_packets(const ModeParams& mode) {
  std::vector<std::string> lines;
  for (int i = 0; i < 8; ++i)
    lines.push_back(fmt::format("N0CALL-{}>APRS,WIDE1-1,WIDE2-1:!4903.50N/07201.75W-benchmark frame {} with some text", i + 1, i));
  const bool hf = mode.name == afsk_modem::kHf300.name;
  auto one = gen_packets(lines, hf ? "-b 300 -m 1600 -s 1800" : "");
  std::vector<float> out;
  while (!one.empty() && out.size() < kSeconds * kRate) out.insert(out.end(), one.begin(), one.end());
  out.resize(static_cast<std::size_t>(kSeconds * kRate));
  return out;
}

std::vector<float> white_noise() {
  std::mt19937 rng(1);
  std::normal_distribution<float> gauss(0.0f, 0.2f);
  std::vector<float> out(static_cast<std::size_t>(kSeconds * kRate));
  for (auto& s : out) s = gauss(rng);
  return out;
}

const std::vector<float>& signal(int set, int kind) {
  static std::map<std::pair<int, int>, std::vector<float>> cache;
  auto key = std::make_pair(kind == 0 ? set / 2 : -1, kind);
  auto it = cache.find(key);
  if (it == cache.end()) {
    std::vector<float> s = kind == 0 ? clean_packets(mode_of(set)) : kind == 1 ? white_noise()
                                                                               : std::vector<float>(kSeconds * kRate, 0.0f);
    it = cache.emplace(key, std::move(s)).first;
  }
  return it->second;
}

void feed(Receiver& rx, const std::vector<float>& audio, std::size_t* frames = nullptr) {
  const std::size_t block = kRate / 40;
  for (std::size_t at = 0; at < audio.size(); at += block) {
    auto r = rx.process(std::span<const float>(audio).subspan(at, std::min(block, audio.size() - at)));
    if (frames) *frames += r.frames.size();
  }
}

// Args: profile set (0 vhf1200, 1 vhf1200 maximum, 2 hf300, 3 hf300 maximum), signal (0 clean
// packets, 1 white noise, 2 silence).
void BM_Receive(benchmark::State& state) {
  const int set = static_cast<int>(state.range(0)), kind = static_cast<int>(state.range(1));
  const auto& audio = signal(set, kind);
  if (kind == 0 && audio.empty() == false && *std::max_element(audio.begin(), audio.end()) == 0.0f) {
    state.SkipWithError("gen_packets made no audio");
    return;
  }
  Receiver rx(mode_of(set), effort_of(set), kRate);
  std::size_t frames = 0;
  for (auto _ : state) feed(rx, audio, &frames);
  state.SetLabel(fmt::format("{}{} on {}", mode_of(set).name, effort_of(set) == Effort::maximum ? " maximum effort" : "",
                             kind == 0 ? "clean packets" : kind == 1 ? "white noise" : "silence"));
  state.counters["x_realtime"] = benchmark::Counter(kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["frames_per_pass"] = static_cast<double>(frames) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Receive)->ArgsProduct({{0, 1, 2, 3}, {0, 1, 2}})->Unit(benchmark::kMillisecond);

double thread_cpu_ms() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// One long frame (about 1.8 s on the air) hit in the middle by 20 ms of loud noise: no slice
// can decode it, so all 138 run the repair search at its closing flag (one may still come
// out with a variant whose FCS happens to hold: frames_accepted counts those).
void BM_WorstBlockDamagedLongFrame(benchmark::State& state) {
  std::string info = "!4903.50N/07201.75W-";
  while (info.size() < 250) info += "a long frame to be damaged in its middle ";
  info.resize(250);
  auto audio = gen_packets({"N0CALL-1>APRS,WIDE1-1,WIDE2-1:" + info}, "");
  if (audio.empty()) {
    state.SkipWithError("gen_packets made no audio");
    return;
  }
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> loud(-1.0f, 1.0f);
  const std::size_t hit = audio.size() * 6 / 10;
  for (std::size_t i = hit; i < hit + kRate / 50; ++i) audio[i] = loud(rng);

  const std::size_t block = kRate / 40;
  double worst = 0.0, total = 0.0;
  std::size_t blocks = 0, frames = 0;
  for (auto _ : state) {
    Receiver rx(afsk_modem::kVhf1200, Effort::maximum, kRate);
    for (std::size_t at = 0; at < audio.size(); at += block) {
      const double start = thread_cpu_ms();
      auto r = rx.process(std::span<const float>(audio).subspan(at, std::min(block, audio.size() - at)));
      const double took = thread_cpu_ms() - start;
      worst = std::max(worst, took);
      total += took;
      ++blocks;
      frames += r.frames.size();
    }
  }
  state.counters["worst_block_ms"] = worst;
  state.counters["mean_block_ms"] = total / static_cast<double>(blocks);
  state.counters["frames_accepted"] = static_cast<double>(frames) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_WorstBlockDamagedLongFrame)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
