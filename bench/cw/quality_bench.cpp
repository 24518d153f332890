// Character error rate of the Morse decoder on ebook2cw's 20 WPM audio with white noise, at
// signal-to-noise ratios measured in a 500 Hz band, and the lowest ratio that keeps it under
// 2 %. Each ratio is averaged over several noise draws.

#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "cw_audio.hpp"
#include "peer_audio.hpp"

namespace {

const std::string kText =
    "CQ CQ DE DJ1YFK DJ1YFK PSE K DL1ABC DE DJ1YFK GM UR RST 579 579 NAME FABIAN QTH "
    "MUNICH HW CPY? DL1ABC DE DJ1YFK 73 TU SK";
constexpr int kDraws = 4;

struct Peer {
  wav::Parsed wav;
  double tone_power = 0;  // while the key is down
};

// The audio is made in a folder of its own (the tests' scratch folder belongs to a running test).
wav::Parsed ebook2cw_audio() {
  std::string pattern = (std::filesystem::temp_directory_path() / "cw-quality-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return {};
  const std::filesystem::path dir = pattern;
  auto wav = cw_test::read_wav(cw_test::ebook2cw_file(dir, kText, 20, 700, 48000));
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return wav;
}

const Peer& peer() {
  static const Peer p = [] {
    Peer out{ebook2cw_audio(), 0};
    // Key-down power: the median of the 10 ms windows that carry the tone.
    const std::size_t window = out.wav.rate / 100;
    std::vector<double> powers;
    for (std::size_t at = 0; window > 0 && at + window <= out.wav.samples.size(); at += window) {
      double sum = 0;
      for (std::size_t i = at; i < at + window; ++i) sum += out.wav.samples[i] * out.wav.samples[i];
      powers.push_back(sum / static_cast<double>(window));
    }
    if (powers.empty()) return out;
    const double loudest = *std::max_element(powers.begin(), powers.end());
    std::erase_if(powers, [&](double p) { return p < 0.5 * loudest; });
    std::nth_element(powers.begin(), powers.begin() + static_cast<std::ptrdiff_t>(powers.size() / 2), powers.end());
    out.tone_power = powers[powers.size() / 2];
    return out;
  }();
  return p;
}

std::size_t edit_distance(const std::string& a, const std::string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = up;
    }
  }
  return row[b.size()];
}

// Character error rate in percent at `snr_db`, over several noise draws.
double cer(double snr_db) {
  const auto& p = peer();
  const double amplitude = std::sqrt(2 * p.tone_power);
  std::size_t errors = 0;
  for (int draw = 0; draw < kDraws; ++draw) {
    auto noisy = p.wav.samples;
    cw_test::add_noise(noisy, cw_test::sigma_for_snr(snr_db, amplitude, p.wav.rate), 100 + static_cast<unsigned>(draw));
    errors += edit_distance(kText, cw_test::decode(noisy, p.wav.rate));
  }
  return 100.0 * static_cast<double>(errors) / static_cast<double>(kText.size() * kDraws);
}

void BM_CharacterErrorRate(benchmark::State& state) {
  if (peer().wav.samples.empty()) state.SkipWithError("no ebook2cw audio");
  const double snr = static_cast<double>(state.range(0));
  double rate = 0;
  for (auto _ : state) rate = cer(snr);
  state.counters["snr_db"] = snr;
  state.counters["cer_percent"] = rate;
}

// From 12 dB (error-free) down in 1 dB steps: the lowest ratio at which the error rate stays under 2 %.
void BM_LowestSnrUnderTwoPercent(benchmark::State& state) {
  if (peer().wav.samples.empty()) state.SkipWithError("no ebook2cw audio");
  double lowest = NAN;
  for (auto _ : state) {
    lowest = NAN;
    for (int snr = 12; snr >= -10; --snr) {
      if (cer(snr) >= 2.0) break;
      lowest = snr;
    }
  }
  state.counters["lowest_snr_db"] = lowest;
}

BENCHMARK(BM_CharacterErrorRate)->DenseRange(0, 10, 1)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LowestSnrUnderTwoPercent)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
