#include "sstv/emitter.hpp"

#include "shell/app.hpp"

namespace sstv {

common::Emitter window(shell::App& app) {
  // Failures to send are the page's loss; no caller could do better.
  return common::family_emitter("sstv", [to = &app](std::string_view event, const nlohmann::ordered_json& payload) {
    to->emit(event, payload);
  });
}

}  // namespace sstv
