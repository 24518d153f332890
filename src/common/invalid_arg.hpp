#pragma once
// How the command surface refuses an argument: "invalid args `{key}` for command `{command}`: {why}".
// Bodies that read an option record themselves refuse it in the same words.

#include <string>
#include <string_view>

namespace common {

std::string invalid_arg(std::string_view key, std::string_view command, std::string_view why);

}  // namespace common
