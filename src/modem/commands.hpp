#pragma once
// Bodies of the packet modem's commands that the dispatcher routes.

#include <expected>
#include <string>

#include <nlohmann/json.hpp>

#include "runtime/runtime.hpp"

namespace modem {

// The CM108-style sound cards that can key a transmitter, listed on the blocking pool
// ("listing CM108 devices").
runtime::Task<std::expected<nlohmann::ordered_json, std::string>> modem_ptt_devices();

// The sound inputs and outputs the page may choose, listed on the blocking pool ("listing
// sound devices").
runtime::Task<std::expected<nlohmann::ordered_json, std::string>> modem_devices();

}  // namespace modem
