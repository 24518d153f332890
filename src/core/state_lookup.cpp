// Which state objects are registered. A kind whose module has not landed yet is never
// registered; its commands have no body and never ask.

#include "core/command.hpp"
#include "shell/app.hpp"

namespace core {

bool has_state(const shell::App&, State) { return false; }

std::string_view state_name(State state) {
  switch (state) {
    case State::Kv: return "KvStore";
    case State::Db: return "DbManager";
    case State::Tcp: return "TcpManager";
    case State::Api: return "ApiClient";
    case State::Serial: return "SerialManager";
    case State::Ble: return "BleManager";
    case State::Modem: return "ModemManager";
    case State::Sstv: return "SstvManager";
    case State::Cw: return "CwManager";
    case State::Update: return "UpdateManager";
    case State::Region: return "RegionManager";
    case State::Bundle: return "BundleManager";
  }
  return "?";
}

}  // namespace core
