#pragma once
// SSTV sound from peer_encoder.py, a transmitter written apart from ours from the published
// mode definitions (Debian's python3 and python3-numpy), and the per-column error of what the
// receiver drew from it.

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "round_trip.hpp"

namespace sstv_modem::testing {

// The peer's clean sound of `picture` in mode `name` at `rate`, from its VIS header to the
// end of the last line; empty when the peer could not make it.
inline std::vector<float> peer_sound(const std::string& name, const std::vector<std::uint32_t>& picture, double rate) {
  static std::atomic<unsigned> made{0};
  const auto stem = std::filesystem::temp_directory_path() /
                    ("pellucor-sstv-peer-" + std::to_string(::getpid()) + "-" + std::to_string(made++));
  const auto in = stem.string() + ".rgb", out = stem.string() + ".f32";
  std::ofstream(in, std::ios::binary)
      .write(reinterpret_cast<const char*>(picture.data()), static_cast<std::streamsize>(picture.size() * sizeof picture[0]));
  const std::string command = "/usr/bin/python3 '" PELLUCOR_SOURCE_DIR "/tests/libs/sstv-modem/peer_encoder.py' '" + name +
                              "' " + std::to_string(rate) + " '" + in + "' '" + out + "'";
  std::vector<float> x;
  if (std::system(command.c_str()) == 0) {
    std::ifstream file(out, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(file), {}};
    x.resize(bytes.size() / sizeof(float));
    std::memcpy(x.data(), bytes.data(), x.size() * sizeof(float));
  } else {
    std::fprintf(stderr, "failed (are python3 and python3-numpy installed?): %s\n", command.c_str());
  }
  std::error_code ignored;
  std::filesystem::remove(in, ignored);
  std::filesystem::remove(out, ignored);
  return x;
}

// Mean absolute difference of red, green and blue per column over the first `lines` lines.
inline std::vector<double> column_errors(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b,
                                         std::int64_t width, std::size_t lines) {
  const auto w = static_cast<std::size_t>(width);
  std::vector<double> sums(w, 0.0);
  lines = std::min({lines, a.size() / w, b.size() / w});
  for (std::size_t i = 0; i < lines * w; ++i)
    for (int shift : {0, 8, 16}) sums[i % w] += std::abs(int((a[i] >> shift) & 0xFF) - int((b[i] >> shift) & 0xFF));
  for (double& s : sums) s = lines ? s / (3.0 * static_cast<double>(lines)) : 255.0;
  return sums;
}

}  // namespace sstv_modem::testing
