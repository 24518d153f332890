#include "modem/serial_ptt.hpp"

#include <fmt/format.h>

namespace modem {

std::expected<void, std::string> SerialPtt::key(bool on) {
  auto result = line_ == PttLine::Rts ? port_->set_rts(on) : port_->set_dtr(on);
  if (result) return {};
  return std::unexpected(fmt::format("{} on {}: {}", line_ == PttLine::Rts ? "RTS" : "DTR", port_name_, result.error()));
}

}  // namespace modem
