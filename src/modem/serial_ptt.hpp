#pragma once
// Keying the transmitter with the RTS or DTR line of a serial port.

#include <functional>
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

struct OpenedPtt {
  std::unique_ptr<afsk_modem::Ptt> ptt;
  std::string description;  // "RTS on /dev/ttyUSB0", "CM108 GPIO3 on C-Media ... (0d8c:013c)"
};

// The terminal at `path` opened for keying: 9600 baud, 100 ms limits, DTR low while opening.
std::expected<std::unique_ptr<serial::Port>, std::string> open_keying_port(const std::string& path);

// Opens a port for keying, or says why not.
using PortOpener = std::function<std::expected<std::unique_ptr<serial::Port>, std::string>(const std::string& path)>;

// Opens the port at 9600 baud with DTR low while opening, then lowers RTS and DTR, so the
// transmitter starts unkeyed. Fails with "could not open {} to key the transmitter: {}" or
// "{} has no control lines to key the transmitter with: {}" (the port closed again).
std::expected<OpenedPtt, std::string> open_serial_ptt(const std::string& path, PttLine line);
// The same through `open`, which opens the port as said above.
std::expected<OpenedPtt, std::string> open_serial_ptt(const std::string& path, PttLine line, const PortOpener& open);

}  // namespace modem
