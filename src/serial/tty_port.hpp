#pragma once
// A serial port as the links and the transmitter keying use it: a terminal device opened for
// this process alone (the terminal's exclusive mode and an exclusive advisory lock), raw 8N1
// without flow control at any integer baud rate, reads and writes with a time limit, and the
// RTS and DTR lines.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "serial/manager.hpp"

namespace serial {

struct OpenSettings {
  bool dtr = true;                                // DTR while opening; a refusal does not fail the open
  std::chrono::milliseconds timeout{100};         // for each read and write
};

enum class IoErrorKind { TimedOut, BrokenPipe, Interrupted, WouldBlock, Other };

struct IoError {
  IoErrorKind kind;
  std::string text;
};

class TtyPort final : public Port {
 public:
  // Fails with the system's text, "Unable to acquire exclusive lock on serial port" when
  // another handle holds the port, or "Settings did not apply correctly".
  static std::expected<std::unique_ptr<TtyPort>, std::string> open(const std::string& path, std::uint32_t baud,
                                                                   const OpenSettings& settings = {});
  // Takes the terminal out of exclusive mode and closes this handle; the lock ends with the
  // port's last handle.
  ~TtyPort() override;
  TtyPort(const TtyPort&) = delete;
  TtyPort& operator=(const TtyPort&) = delete;

  // Waits up to the time limit for data and reads what is there.
  std::expected<std::size_t, IoError> read(std::span<std::uint8_t> buffer);
  // Waits up to the time limit until the device takes data; may write fewer than all.
  std::expected<std::size_t, IoError> write(std::span<const std::uint8_t> bytes);

  std::expected<void, std::string> set_rts(bool high) override;
  std::expected<void, std::string> set_dtr(bool high) override;

  // A second handle to the same open device with the same settings.
  std::expected<std::unique_ptr<TtyPort>, std::string> duplicate() const;

 private:
  TtyPort(int fd, std::chrono::milliseconds timeout, std::string held_as)
      : fd_(fd), timeout_(timeout), held_as_(std::move(held_as)) {}
  std::expected<void, IoError> wait(short events) const;

  int fd_;
  std::chrono::milliseconds timeout_;
  std::string held_as_;  // this handle's entry among the ports this process holds
};

}  // namespace serial
