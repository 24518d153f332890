#pragma once
// Bodies of the CW commands that the dispatcher routes.

#include <expected>
#include <string>

#include <nlohmann/json.hpp>

#include "cw/manager.hpp"
#include "runtime/runtime.hpp"
#include "sending/route.hpp"

namespace shell {
class App;
}

namespace cw {

using Json = nlohmann::ordered_json;

// Listening, started and stopped on the blocking pool ("starting CW", "stopping CW").
runtime::Task<std::expected<Json, std::string>> cw_start(shell::App& app, CwManager& cw, nlohmann::json options);
runtime::Task<std::expected<Json, std::string>> cw_stop(CwManager& cw);
std::expected<Json, std::string> cw_stats(CwManager& cw);

// Sending, started on the blocking pool ("sending CW").
std::expected<Json, std::string> cw_send_seconds(const nlohmann::json& options);
runtime::Task<std::expected<Json, std::string>> cw_send(shell::App& app, CwManager& cw, sending::TncLookup tnc_of,
                                                        nlohmann::json options);
std::expected<Json, std::string> cw_stop_sending(CwManager& cw);
std::expected<Json, std::string> cw_is_sending(CwManager& cw);

}  // namespace cw
