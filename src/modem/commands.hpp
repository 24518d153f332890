#pragma once
// Bodies of the packet modem's commands that the dispatcher routes.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "modem/manager.hpp"
#include "runtime/runtime.hpp"

namespace shell {
class App;
}

namespace modem {

// The CM108-style sound cards that can key a transmitter, listed on the blocking pool
// ("listing CM108 devices").
runtime::Task<std::expected<nlohmann::ordered_json, std::string>> modem_ptt_devices();

// The sound inputs and outputs the page may choose, listed on the blocking pool ("listing
// sound devices").
runtime::Task<std::expected<nlohmann::ordered_json, std::string>> modem_devices();

// Starts a modem on the blocking pool ("starting the modem"); its events go to the app's
// windows. Answers the started modem's description.
runtime::Task<std::expected<nlohmann::ordered_json, std::string>> modem_start(shell::App& app, ModemManager& manager,
                                                                              nlohmann::json options);

// Stops a modem on the blocking pool ("stopping the modem"); null, also for an unknown id.
runtime::Task<std::expected<nlohmann::ordered_json, std::string>> modem_stop(ModemManager& manager, std::uint32_t id);

// Sends the KISS data frames of the page's Base64 as one burst ("the transmission"); null once
// they have been sent, or when the bytes held none.
runtime::Task<std::expected<nlohmann::ordered_json, std::string>> modem_write(ModemManager& manager, std::uint32_t id,
                                                                              std::string data);

// The modem's counters and state; zeros, not an error, for an id that runs no modem.
nlohmann::ordered_json modem_stats(ModemManager& manager, std::uint32_t id);

// The capture's file in the data folder.
inline constexpr std::string_view kCaptureFile = "modem-capture.wav";

// Records the next 1 to 300 s of the modem's input into "modem-capture.wav" in the local data
// folder, replacing a capture still running; answers the file's path.
std::expected<std::string, std::string> modem_capture(shell::App& app, ModemManager& manager, std::uint32_t id,
                                                      std::uint32_t seconds);

}  // namespace modem
