#pragma once
// How the command surface refuses an argument: "invalid args `{key}` for command `{command}`: {why}".
// Bodies that read an option record themselves refuse it in the same words.

#include <string>
#include <string_view>

namespace common {

std::string invalid_arg(std::string_view key, std::string_view command, std::string_view why);

// Why arguments nested past bounded_json::kMaxDepth are refused, by the host's commands and the
// shell's facilities alike: "the arguments are nested deeper than {kMaxDepth} levels".
std::string arguments_too_deep();

}  // namespace common
