#include "common/invalid_arg.hpp"

#include <fmt/format.h>

#include "bounded_json/bounded_json.hpp"

namespace common {

std::string invalid_arg(std::string_view key, std::string_view command, std::string_view why) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, why);
}

std::string arguments_too_deep() { return "the arguments are " + bounded_json::too_deep(); }

}  // namespace common
