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

#include "serial/port.hpp"

namespace serial {

class TtyPort final : public DataPort {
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

  std::expected<std::size_t, IoError> read(std::span<std::uint8_t> buffer) override;
  std::expected<std::size_t, IoError> write(std::span<const std::uint8_t> bytes) override;

  std::expected<void, std::string> set_rts(bool high) override;
  std::expected<void, std::string> set_dtr(bool high) override;

  std::expected<std::unique_ptr<DataPort>, std::string> duplicate() const override;

 private:
  TtyPort(int fd, std::chrono::milliseconds timeout, std::string held_as)
      : fd_(fd), timeout_(timeout), held_as_(std::move(held_as)) {}
  std::expected<void, IoError> wait(short events) const;

  int fd_;
  std::chrono::milliseconds timeout_;
  std::string held_as_;  // this handle's entry among the ports this process holds
};

}  // namespace serial
