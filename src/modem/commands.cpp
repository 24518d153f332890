#include "modem/commands.hpp"

#include "modem/audio/sound_devices.hpp"
#include "modem/ptt_devices.hpp"

namespace modem {

runtime::Task<std::expected<nlohmann::ordered_json, std::string>> modem_ptt_devices() {
  co_return co_await runtime::spawn_blocking<nlohmann::ordered_json>("listing CM108 devices",
                                                                     [] { return ptt_device_listing(); });
}

runtime::Task<std::expected<nlohmann::ordered_json, std::string>> modem_devices() {
  co_return co_await runtime::spawn_blocking<nlohmann::ordered_json>(
      "listing sound devices", []() -> std::expected<nlohmann::ordered_json, std::string> {
        auto list = audio::list_devices(*audio::default_host());
        if (!list) return std::unexpected(list.error());
        return audio::to_json(*list);
      });
}

}  // namespace modem
