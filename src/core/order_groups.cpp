#include "core/order_groups.hpp"

#include <array>
#include <utility>

namespace core {

std::string order_group(std::string_view name) {
  // By the start of the name; the first that fits.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kGroups{{
      {"kv_", "kv"},
      {"db_", "db"},
      {"notify", "notify"},
      {"notification_", "notify"},
      {"autostart_", "desktop"},
      {"os_invoke", "desktop"},
      {"modem_", "radio"},
      {"sstv_", "radio"},
      {"cw_", "radio"},
      {"tcp_", "tcp"},
      {"serial_", "serial"},
      {"ble_", "ble"},
      {"bundle_", "bundle"},
      {"update_", "update"},
      {"region", "regions"},
      {"api_", "api"},
  }};
  for (const auto& [start, group] : kGroups) {
    if (name.starts_with(start)) return std::string(group);
  }
  return "other";
}

}  // namespace core
