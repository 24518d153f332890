#include "common/invalid_arg.hpp"

#include <fmt/format.h>

namespace common {

std::string invalid_arg(std::string_view key, std::string_view command, std::string_view why) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, why);
}

}  // namespace common
