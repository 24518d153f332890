/*
 * Turns a modem's three callbacks into named page events; the window form is the emitter form
 * bound to the application's own emit.
 */
#include "modem/sink.hpp"

#include <cstdio>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/base64.hpp"
#include "shell/app.hpp"

namespace modem {

using Json = nlohmann::ordered_json;

Sink Sink::window(shell::App& app) {
  // Holds the app by address, so the app must outlive every copy of the sink.
  return events([to = &app](std::string_view event, const Json& payload) { to->emit(event, payload); });
}

Sink Sink::events(common::EventSink emit) {
  return Sink{
      .data =
          [emit](std::uint32_t id, std::vector<std::uint8_t> kiss) {
            emit("modem-data", {{"id", id}, {"data", common::base64_encode(kiss)}});
          },
      .closed =
          [emit](std::uint32_t id, std::optional<std::string> error) {
            emit("modem-closed", {{"id", id}, {"error", error ? Json(*error) : Json(nullptr)}});
          },
      .note =
          [emit](std::string text) {
            fmt::print(stderr, "modem: {}\n", text);
            std::fflush(stderr);
            // The move comes last because the print above still reads the text.
            emit("modem-note", {{"text", std::move(text)}});
          },
  };
}

}  // namespace modem
