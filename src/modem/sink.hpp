#pragma once
// How a modem reaches the page: its frames as "modem-data", its end as "modem-closed", and its
// notes as "modem-note" (each also one line on standard error). Callable from any thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "afsk_modem/transmit_io.hpp"
#include "common/event_sink.hpp"

namespace shell {
class App;
}

namespace modem {

struct Sink {
  std::function<void(std::uint32_t id, std::vector<std::uint8_t> kiss)> data;
  std::function<void(std::uint32_t id, std::optional<std::string> error)> closed;
  afsk_modem::Note note;

  // The events of the application's windows.
  static Sink window(shell::App& app);
  // The same events, sent to `emit`.
  static Sink events(common::EventSink emit);
};

}  // namespace modem
