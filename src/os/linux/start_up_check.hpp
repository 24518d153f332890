#pragma once
// The check at every start that the start-at-sign-in entry, when there is one, still starts
// this program (after a move, an update to another path, or an entry another route wrote).

#include <optional>
#include <string>
#include <string_view>

#include "os/linux/autostart.hpp"

namespace shell {
class App;
}

namespace os::linux {

// Repairs the entry's Exec line when it differs; answers the journal note to write, or nothing
// when there was nothing to say.
std::optional<std::string> check_autostart_entry(std::string_view name, const autostart::Surroundings& around);

// The check for this program, its note in the journal (or on standard error when there is no
// data folder). Never fails the start.
void setup(shell::App& app);

}  // namespace os::linux
