/*
 * Words the refusals as plain strings; nothing here checks an argument or decides that it is
 * refused.
 */
#include "common/invalid_arg.hpp"

#include <fmt/format.h>

namespace common {

std::string invalid_arg(std::string_view key, std::string_view command, std::string_view why) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, why);
}

std::string arguments_past_bound(const bounded_json::Fault& fault) { return "the arguments are " + fault.text; }

}  // namespace common
