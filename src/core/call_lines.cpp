#include "core/call_lines.hpp"

#include <utility>

namespace core {

runtime::Sequencer& call_lines() {
  static auto* sequencer = new runtime::Sequencer();  // tasks may still finish at exit
  return *sequencer;
}

std::string database_line(std::string_view name) { return std::string(kDatabaseLines) + std::string(name); }

namespace {

RUNTIME_FRAME_WARNING_OFF
runtime::Task<void> in_turn(runtime::Sequencer::Ticket ticket, std::function<runtime::Task<void>()> step) {
  auto turn = co_await call_lines().wait(std::move(ticket));
  co_await step();
}
RUNTIME_FRAME_WARNING_ON

}  // namespace

void run_in_turn(std::string line, std::function<runtime::Task<void>()> step) {
  runtime::spawn(in_turn(call_lines().take(std::move(line)), std::move(step)));
}

}  // namespace core
