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
runtime::Task<void> in_turn(runtime::Sequencer::Ticket ticket, std::string word, std::function<void()> job) {
  auto turn = co_await call_lines().wait(std::move(ticket));
  // Made before the co_await: GCC 12 destroys a lambda with captures made inside one twice.
  std::function<std::expected<bool, std::string>()> work = [job = std::move(job)]() -> std::expected<bool, std::string> {
    job();
    return true;
  };
  (void)co_await runtime::spawn_blocking<bool>(std::move(word), std::move(work));
}
RUNTIME_FRAME_WARNING_ON

}  // namespace

void run_in_turn(std::string line, std::string word, std::function<void()> job) {
  runtime::spawn(in_turn(call_lines().take(std::move(line)), std::move(word), std::move(job)));
}

}  // namespace core
