#pragma once
// A tty class folder of the test's own with RFCOMM entries as the kernel shows them: a folder
// per port holding the remote device's `address`.

#include <filesystem>
#include <optional>
#include <string>

#include "scratch_dir.hpp"

namespace os::linux::rfcomm::test {

class TtyClass {
 public:
  // An entry named `name`; without an address it has no `address` file.
  void port(const std::string& name, std::optional<std::string> address) {
    std::filesystem::create_directories(path() / name);
    if (address) test_support::write_file(path() / name / "address", *address + "\n");
  }
  std::filesystem::path path() const { return scratch_.path() / "class-tty"; }

 private:
  test_support::ScratchDir scratch_;
};

}  // namespace os::linux::rfcomm::test
