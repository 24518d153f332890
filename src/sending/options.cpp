/*
 * Turns loosely typed page options into checked values, with defaults for what is absent.
 */
#include "sending/options.hpp"

#include "common/record_json.hpp"

namespace sending {

namespace rj = common::record_json;

RouteChoice read_route_choice(const nlohmann::json& options, std::optional<std::string>& error) {
  RouteChoice choice;
  rj::take(rj::optional<std::uint32_t>(options, "channel"), choice.channel, error);
  rj::take(rj::defaulted<std::string>(options, "outputId", ""), choice.output_id, error);
  rj::take(rj::defaulted<std::string>(options, "outputName", ""), choice.output_name, error);
  return choice;
}

// Written so that NaN, which fails both comparisons, also gives 0.1; 0 gives 0.1 and 1 stays 1.
double hold_level(double requested) { return requested > 0 && requested <= 1 ? requested : 0.1; }

}  // namespace sending
