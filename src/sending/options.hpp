#pragma once
// What the page's options for sending a picture and sending Morse have in common: the way to
// the radio and the hold tone's level.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace sending {

struct RouteChoice {
  std::optional<std::uint32_t> channel;  // a running modem's id; none: a sound output
  std::string output_id;
  std::string output_name;
};

// Reads `channel`, `outputId` and `outputName`; keeps only the first fault in `error`.
RouteChoice read_route_choice(const nlohmann::json& options, std::optional<std::string>& error);

// A hold level outside (0, 1] is taken as 0.1.
double hold_level(double requested);

}  // namespace sending
