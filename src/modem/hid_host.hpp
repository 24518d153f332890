#pragma once
// How CM108 keying reaches HID devices: list them and open one for output reports. The system
// does it through sysfs and the hidraw nodes; tests put their own host behind the interface.

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "os/linux/hidraw_list.hpp"

namespace modem {

using os::linux::hid::HidDevice;

class HidOutput {
 public:
  virtual ~HidOutput() = default;
  // One output report: the report number 0x00 goes in front of these four bytes.
  virtual std::expected<void, std::string> write(const std::array<std::uint8_t, 4>& report) = 0;
};

struct OpenError {
  enum class Kind { Denied, Failed } kind;
  std::string detail;

  // What the page is told, naming the device.
  std::string message(const HidDevice& device) const;
};

class HidHost {
 public:
  virtual ~HidHost() = default;
  virtual std::expected<std::unique_ptr<HidOutput>, OpenError> open(const HidDevice& device) = 0;
  virtual std::expected<std::vector<HidDevice>, std::string> list() = 0;
};

// The hidraw nodes and sysfs of this machine (under `roots`).
class SystemHid final : public HidHost {
 public:
  explicit SystemHid(os::linux::hid::Roots roots = {}) : roots_(std::move(roots)) {}
  std::expected<std::unique_ptr<HidOutput>, OpenError> open(const HidDevice& device) override;
  std::expected<std::vector<HidDevice>, std::string> list() override;

 private:
  os::linux::hid::Roots roots_;
};

// An open hidraw node (or the file that stands in for one).
class Hidraw final : public HidOutput {
 public:
  explicit Hidraw(int fd) : fd_(fd) {}
  ~Hidraw() override;
  Hidraw(const Hidraw&) = delete;
  Hidraw& operator=(const Hidraw&) = delete;
  std::expected<void, std::string> write(const std::array<std::uint8_t, 4>& report) override;

 private:
  int fd_;
};

}  // namespace modem
