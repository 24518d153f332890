#pragma once
// The page's CW sending commands.

#include <expected>
#include <string>

#include <memory>

#include <nlohmann/json.hpp>

#include "cw/manager.hpp"
#include "runtime/runtime.hpp"
#include "sending/route.hpp"

namespace shell {
class App;
}

namespace cw {

using Json = nlohmann::ordered_json;

std::expected<Json, std::string> cw_send_seconds(const nlohmann::json& options);
runtime::Task<std::expected<Json, std::string>> cw_send(shell::App& app, std::shared_ptr<CwManager> cw,
                                                        sending::TncLookup tnc_of, nlohmann::json options);
std::expected<Json, std::string> cw_stop_sending(CwManager& cw);
std::expected<Json, std::string> cw_is_sending(CwManager& cw);

}  // namespace cw
