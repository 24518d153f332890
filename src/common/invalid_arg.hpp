#pragma once
// How the command surface refuses an argument: "invalid args `{key}` for command `{command}`: {why}".
// Bodies that read an option record themselves refuse it in the same words.

#include <string>
#include <string_view>

#include "bounded_json/bounded_json.hpp"

namespace common {

std::string invalid_arg(std::string_view key, std::string_view command, std::string_view why);

// Why arguments past a bound of bounded_json are refused, by the host's commands and the shell's
// facilities alike: "the arguments are nested deeper than {kMaxDepth} levels", "the arguments
// are larger than {kMaxBuilt} bytes once read".
std::string arguments_past_bound(const bounded_json::Fault& fault);

}  // namespace common
