#include "core/dispatcher.hpp"

#include <array>

#include <fmt/format.h>

namespace core {

namespace {

constexpr std::size_t kShortest = 6;
constexpr std::size_t kLongest = 23;

// Commands grouped by the length of their name, so matching tests the length once and
// compares a handful of names.
struct ByLength {
  std::array<std::vector<const Command*>, kLongest + 1> buckets;
  ByLength() {
    for (const auto& command : commands()) buckets[command.name.size()].push_back(&command);
  }
};

const ByLength& by_length() {
  static const ByLength table;
  return table;
}

// Decodes the arguments and checks the state objects; the failure is the rejection text.
std::expected<Call, std::string> prepare(shell::App& app, const Command& command, const shell::Invoke& invoke) {
  Call call{app, command.name, {}};
  if (!command.args.empty()) {
    ArgsSource source = ArgsSource::parse(invoke.body, invoke.raw);
    call.args.reserve(command.args.size());
    for (const auto& arg : command.args) {
      auto value = decode_arg(source, arg, command.name);
      if (!value) return std::unexpected(std::move(value.error()));
      call.args.push_back(std::move(*value));
    }
  }
  if (!command.available()) return std::unexpected(fmt::format("{} is not available in this build", command.name));
  for (State state : command.states) {
    if (!has_state(app, state)) {
      return std::unexpected(fmt::format("state {} is not managed for command `{}`", state_name(state), command.name));
    }
  }
  return call;
}

void answer(const shell::Reply& reply, const Result& result) {
  if (result) reply.resolve_ordered(*result);
  else reply.reject(result.error());
}

runtime::Task<void> run_async(shell::App& app, const Command& command, shell::Invoke invoke) {
  auto call = prepare(app, command, invoke);
  if (!call) {
    invoke.reply.reject(call.error());
    co_return;
  }
  Result result = co_await command.async(std::move(*call));
  answer(invoke.reply, result);
}

}  // namespace

const Command* find_command(std::string_view name) {
  if (name.size() < kShortest || name.size() > kLongest) return nullptr;
  for (const Command* command : by_length().buckets[name.size()]) {
    if (command->name == name) return command;
  }
  return nullptr;
}

bool dispatch(shell::App& app, shell::Invoke&& invoke) {
  const Command* command = find_command(invoke.name);
  if (!command) return false;
  if (command->run == Run::Async) {
    runtime::spawn(run_async(app, *command, std::move(invoke)));
    return true;
  }
  auto call = prepare(app, *command, invoke);
  if (!call) {
    invoke.reply.reject(call.error());
    return true;
  }
  answer(invoke.reply, command->sync(*call));
  return true;
}

}  // namespace core
