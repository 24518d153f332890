/*
 * Keys a transmitter by raising or lowering one control line of a serial port. open_serial_ptt
 * opens the port, lowers both lines and wraps it in a SerialPtt, which owns the port and moves
 * just the chosen line on each key call.
 */
#include "modem/serial_ptt.hpp"

#include <fmt/format.h>

#include "serial/tty_port.hpp"

namespace modem {

std::expected<void, std::string> SerialPtt::key(bool on) {
  auto result = line_ == PttLine::Rts ? port_->set_rts(on) : port_->set_dtr(on);
  if (result) return {};
  return std::unexpected(fmt::format("{} on {}: {}", line_ == PttLine::Rts ? "RTS" : "DTR", port_name_, result.error()));
}

std::expected<std::unique_ptr<serial::Port>, std::string> open_keying_port(const std::string& path) {
  auto port = serial::TtyPort::open(path, 9600, {.dtr = false, .timeout = std::chrono::milliseconds(100)});
  if (!port) return std::unexpected(port.error());
  return std::unique_ptr<serial::Port>(std::move(*port));
}

std::expected<OpenedPtt, std::string> open_serial_ptt(const std::string& path, PttLine line) {
  return open_serial_ptt(path, line, open_keying_port);
}

std::expected<OpenedPtt, std::string> open_serial_ptt(const std::string& path, PttLine line, const PortOpener& open) {
  auto port = open(path);
  if (!port) return std::unexpected(fmt::format("could not open {} to key the transmitter: {}", path, port.error()));
  // Both lines are lowered whichever one keys, since key later touches just the chosen one and
  // would leave the other as it was. DTR is tried only if RTS succeeded, so the error reported is
  // the first failure.
  auto lowered = (*port)->set_rts(false);
  if (lowered) lowered = (*port)->set_dtr(false);
  if (!lowered) return std::unexpected(fmt::format("{} has no control lines to key the transmitter with: {}", path, lowered.error()));
  return OpenedPtt{std::make_unique<SerialPtt>(path, std::move(*port), line),
                   fmt::format("{} on {}", line == PttLine::Rts ? "RTS" : "DTR", path)};
}

}  // namespace modem
