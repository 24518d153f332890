/*
 * Builds the emitter that carries CW's events to the application as the "cw" family.
 */
#include "cw/emitter.hpp"

#include "shell/app.hpp"

namespace cw {

common::Emitter window(shell::App& app) {
  // Holds a plain pointer: the application must outlive each copy of the emitter.
  return common::family_emitter("cw", [to = &app](std::string_view event, const nlohmann::ordered_json& payload) {
    to->emit(event, payload);
  });
}

}  // namespace cw
