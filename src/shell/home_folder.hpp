#pragma once

#include <optional>
#include <string>

namespace shell {

// $HOME when set and not empty, else the account's home folder from the user database.
std::optional<std::string> home_folder();

}  // namespace shell
