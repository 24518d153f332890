#pragma once
// What the serial links and the transmitter keying need of an open serial port. TtyPort is the
// real one; tests put ports with working control lines behind the same interface.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

namespace serial {

struct OpenSettings {
  bool dtr = true;                         // DTR while opening; a refusal does not fail the open
  std::chrono::milliseconds timeout{100};  // for each read and write
};

enum class IoErrorKind { TimedOut, BrokenPipe, Interrupted, WouldBlock, Other };

struct IoError {
  IoErrorKind kind;
  std::string text;
};

// The control lines: all that keying a transmitter needs.
class Port {
 public:
  virtual ~Port() = default;
  virtual std::expected<void, std::string> set_rts(bool high) = 0;
  // Ports that cannot set DTR keep this default.
  virtual std::expected<void, std::string> set_dtr(bool) {
    return std::unexpected(std::string("this port has no DTR line"));
  }
};

// A port that also carries bytes, as a serial link uses it.
class DataPort : public Port {
 public:
  // Waits up to the time limit for data and reads what is there.
  virtual std::expected<std::size_t, IoError> read(std::span<std::uint8_t> buffer) = 0;
  // Waits up to the time limit until the device takes data; may write fewer than all.
  virtual std::expected<std::size_t, IoError> write(std::span<const std::uint8_t> bytes) = 0;
  // A second handle to the same open device with the same settings.
  virtual std::expected<std::unique_ptr<DataPort>, std::string> duplicate() const = 0;
};

}  // namespace serial
