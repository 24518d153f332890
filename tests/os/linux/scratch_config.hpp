#pragma once
// A scratch settings folder (what XDG_CONFIG_HOME names) holding the start-at-sign-in entry,
// for the tests of the entry's commands and of its start-up check.

#include <filesystem>
#include <string>

#include "scratch_dir.hpp"

namespace os::linux::test {

class ScratchConfig {
 public:
  const test_support::ScratchDir& dir() const { return dir_; }
  std::filesystem::path folder() const { return dir_ / "cfg"; }
  std::filesystem::path entry() const { return folder() / "autostart/Pellucor.desktop"; }

  // Writes the entry, making its folder first.
  void write_entry(const std::string& text) const {
    std::filesystem::create_directories(entry().parent_path());
    test_support::write_file(entry(), text);
  }
  std::string read_entry() const { return test_support::read_file(entry()); }

 private:
  test_support::ScratchDir dir_;
};

}  // namespace os::linux::test
