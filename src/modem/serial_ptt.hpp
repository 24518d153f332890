#pragma once
// Keying the transmitter with the RTS or DTR line of a serial port.

#include <memory>
#include <string>

#include "afsk_modem/transmit_io.hpp"
#include "serial/manager.hpp"

namespace modem {

enum class PttLine { Rts, Dtr };

class SerialPtt final : public afsk_modem::Ptt {
 public:
  SerialPtt(std::string port_name, std::unique_ptr<serial::Port> port, PttLine line)
      : port_name_(std::move(port_name)), port_(std::move(port)), line_(line) {}

  // Fails with "{line} on {port}: {cause}".
  std::expected<void, std::string> key(bool on) override;

 private:
  std::string port_name_;
  std::unique_ptr<serial::Port> port_;
  PttLine line_;
};

}  // namespace modem
