#include "modem/sink.hpp"

#include <cstdio>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/base64.hpp"
#include "shell/app.hpp"

namespace modem {

Sink Sink::window(shell::App& app) {
  shell::App* to = &app;
  return Sink{
      .data =
          [to](std::uint32_t id, std::vector<std::uint8_t> kiss) {
            to->emit("modem-data", {{"id", id}, {"data", common::base64_encode(kiss)}});
          },
      .closed =
          [to](std::uint32_t id, std::optional<std::string> error) {
            to->emit("modem-closed", {{"id", id}, {"error", error ? nlohmann::json(*error) : nlohmann::json(nullptr)}});
          },
      .note =
          [to](std::string text) {
            fmt::print(stderr, "modem: {}\n", text);
            std::fflush(stderr);
            to->emit("modem-note", {{"text", std::move(text)}});
          },
  };
}

}  // namespace modem
