#pragma once
// A private ALSA configuration for a whole test program: ALSA reads its configuration once per
// process, so it is in place before the first test and stays to the last.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace modem::audio::test {

class AlsaConfig : public ::testing::Environment {
 public:
  // `pcms` with "{dir}" for the program's own folder; `inputs` are files there, made empty,
  // that input PCMs read from their start whenever they open.
  AlsaConfig(std::string pcms, std::vector<std::string> inputs) : pcms_(std::move(pcms)), inputs_(std::move(inputs)) {}

  static const std::filesystem::path& folder() {
    static const auto dir = std::filesystem::temp_directory_path() / fmt::format("pellucor-alsa-{}", ::getpid());
    return dir;
  }

  void SetUp() override {
    std::filesystem::create_directories(folder());
    std::string text = pcms_;
    for (auto at = text.find("{dir}"); at != std::string::npos; at = text.find("{dir}", at))
      text.replace(at, 5, folder().string());
    const auto rc = folder() / "asoundrc";
    std::ofstream(rc) << text;
    for (const auto& name : inputs_) std::ofstream(folder() / name);
    ::setenv("ALSA_CONFIG_PATH", rc.c_str(), 1);
  }
  void TearDown() override { std::filesystem::remove_all(folder()); }

 private:
  std::string pcms_;
  std::vector<std::string> inputs_;
};

}  // namespace modem::audio::test
