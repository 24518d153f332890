/*
 * Maps a command name to its call group by a linear search through a fixed table of name starts.
 */
#include "core/order_groups.hpp"

#include <array>
#include <string>

namespace core {

namespace {

struct Group {
  std::string_view start;  // of the command names
  std::string_view name;
  std::string_view split_by = {};
};

}  // namespace

// "db_open" gives {"db", "name"}. "notification_" needs its own row because such names do not
// start with "notify"; "region" has no underscore, so it takes "region_" and "regions_" names
// alike.
shell::CallGroup order_group(std::string_view name) {
  // By the start of the name; the first that fits.
  static constexpr std::array<Group, 16> kGroups{{
      {"kv_", "kv"},
      {"db_", "db", "name"},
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
  for (const auto& group : kGroups) {
    if (name.starts_with(group.start)) return {std::string(group.name), group.split_by};
  }
  return {"other"};
}

}  // namespace core
