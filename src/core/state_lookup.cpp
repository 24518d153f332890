// Which state objects are registered, by the kind the command table names.

#include "api/client.hpp"
#include "ble/manager.hpp"
#include "bundle/manager.hpp"
#include "core/command.hpp"
#include "cw/manager.hpp"
#include "db/manager.hpp"
#include "kv/kv_store.hpp"
#include "modem/manager.hpp"
#include "regions/manager.hpp"
#include "serial/manager.hpp"
#include "shell/app.hpp"
#include "sstv/manager.hpp"
#include "tcp/manager.hpp"
#include "update/manager.hpp"

namespace core {

// Maps the kind to its manager type and asks the application for that type; a null answer means
// not registered, so State::Tcp is true just when app.state<tcp::TcpManager>() gives an object.
// The switch has no default, so a compiler that checks switches over enumerations can warn about
// an enumerator added without a case.
bool has_state(const shell::App& app, State state) {
  switch (state) {
    case State::Kv: return app.state<kv::KvStore>() != nullptr;
    case State::Db: return app.state<db::DbManager>() != nullptr;
    case State::Tcp: return app.state<tcp::TcpManager>() != nullptr;
    case State::Api: return app.state<api::ApiClient>() != nullptr;
    case State::Serial: return app.state<serial::SerialManager>() != nullptr;
    case State::Ble: return app.state<ble::BleManager>() != nullptr;
    case State::Modem: return app.state<modem::ModemManager>() != nullptr;
    case State::Sstv: return app.state<sstv::SstvManager>() != nullptr;
    case State::Cw: return app.state<cw::CwManager>() != nullptr;
    case State::Region: return app.state<regions::RegionManager>() != nullptr;
    case State::Update: return app.state<update::UpdateManager>() != nullptr;
    case State::Bundle: return app.state<bundle::BundleManager>() != nullptr;
  }
  // Reached by a value with no case above, which counts as not registered.
  return false;
}

// Gives the type that has_state looks for, without its namespace, so both switches must change
// together: State::Region means RegionManager in each. The views are of string literals and stay
// valid for the whole run.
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
