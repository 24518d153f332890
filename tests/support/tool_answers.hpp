#pragma once
// How every command-line tool answers: help on standard output with status 0, and bad input
// with one line on standard error, status 2 and nothing on standard output.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <span>
#include <string>

#include "command.hpp"
#include "scratch_dir.hpp"

namespace test_support {

struct Refusal {
  std::string args;      // after the tool, as the shell reads them
  std::string fragment;  // what the line on standard error holds
};

// Runs `tool` with the case's arguments, its two outputs kept apart in `folder`.
inline void expect_refusal(const std::string& tool, const Refusal& c, const std::filesystem::path& folder) {
  const auto out = folder / "refusal.stdout";
  const auto err = folder / "refusal.stderr";
  const auto run = run_command(tool + " " + c.args + " >'" + out.string() + "' 2>'" + err.string() + "'", false);
  const std::string said = read_file(err);
  EXPECT_EQ(run.status, 2) << c.args << ": " << said;
  EXPECT_EQ(read_file(out), "") << c.args;
  EXPECT_NE(said.find(c.fragment), std::string::npos) << c.args << ": " << said;
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << c.args << ": " << said;
  EXPECT_TRUE(said.ends_with('\n')) << c.args << ": " << said;
}

// A refusal by one of the tools a test runs.
struct ToolRefusal {
  const std::string& tool;
  Refusal refusal;
};

inline void expect_refusals(std::span<const ToolRefusal> cases, const std::filesystem::path& folder) {
  for (const auto& c : cases) expect_refusal(c.tool, c.refusal, folder);
}

// -h and --help print the usage on standard output only, with status 0.
inline void expect_help(const std::string& tool) {
  const std::string name = std::filesystem::path(tool).filename().string();
  for (const char* option : {"--help", "-h", "x --help"}) {
    const auto out = run_command(tool + " " + option + " 2>/dev/null", false);
    EXPECT_EQ(out.status, 0) << name << " " << option;
    EXPECT_TRUE(out.text.starts_with("usage: " + name + " ")) << name << " " << option << ": " << out.text;
    EXPECT_EQ(run_command(tool + " " + option + " 2>&1 >/dev/null", false).text, "") << name << " " << option;
  }
}

}  // namespace test_support
