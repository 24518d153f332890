#include "modem/commands.hpp"

#include "modem/ptt_devices.hpp"

namespace modem {

runtime::Task<std::expected<nlohmann::ordered_json, std::string>> modem_ptt_devices() {
  co_return co_await runtime::spawn_blocking<nlohmann::ordered_json>("listing CM108 devices",
                                                                     [] { return ptt_device_listing(); });
}

}  // namespace modem
