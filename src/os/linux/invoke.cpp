/*
 * Looks a sub-command up in a fixed table and awaits it, passing its answer on unchanged; an
 * unknown name is answered with an error.
 */
#include "os/linux/invoke.hpp"

#include <map>

#include <fmt/format.h>

#include "os/linux/rfcomm_list.hpp"
#include "os/linux/sub_commands.hpp"

namespace os::linux {

namespace {

// Every sub-command the page can name; a new one is one row here.
const std::map<std::string, SubCommand, std::less<>>& sub_commands() {
  // Built on the first call and only read afterwards.
  static const std::map<std::string, SubCommand, std::less<>> table = {
      {"autostart_enabled", autostart_enabled},
      {"autostart_set", autostart_set},
      {"bluetooth_serial_list", [](shell::App&, nlohmann::json) { return rfcomm::os_invoke_bluetooth_serial_list(); }},
  };
  return table;
}

}  // namespace

// Name and args are taken by value, so they live in the coroutine while the sub-command is
// awaited.
Answer invoke(shell::App& app, std::string name, nlohmann::json args) {
  auto found = sub_commands().find(name);
  if (found == sub_commands().end()) co_return std::unexpected(fmt::format("this platform has no command called {}", name));
  co_return co_await found->second(app, std::move(args));
}

}  // namespace os::linux
