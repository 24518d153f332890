#include "core/dispatcher.hpp"

#include <algorithm>
#include <unordered_map>

#include <fmt/format.h>

#include "common/call_bytes.hpp"
#include "core/call_lines.hpp"
#include "fatal/fatal.hpp"
#include "shell/command_body.hpp"

namespace core {

namespace {

bool body_fits_run(const Command& command) {
  if (command.line && command.run != Run::Async) return false;
  if (!command.available()) return true;
  return std::holds_alternative<SyncBody>(command.body) == (command.run == Run::Sync);
}

// The table by name, built once. The name lengths the table spans are a first test that
// turns most strangers away before any hashing.
struct ByName {
  std::unordered_map<std::string_view, const Command*> commands;
  std::size_t shortest = std::string_view::npos;
  std::size_t longest = 0;

  ByName() {
    for (const auto& command : core::commands()) {
      if (!body_fits_run(command)) {
        fatal::end(fmt::format("the body of command `{}` does not fit its run mode", command.name));
      }
      commands.emplace(command.name, &command);
      shortest = std::min(shortest, command.name.size());
      longest = std::max(longest, command.name.size());
    }
  }
};

const ByName& by_name() {
  static const ByName table;
  return table;
}

// Decodes the arguments and checks the state objects; the failure is the rejection text.
std::expected<Call, std::string> prepare(shell::App& app, const Command& command, shell::Invoke& invoke) {
  Call call{app, {}};
  if (!command.args.empty()) {
    ArgsSource source = ArgsSource::parse(std::move(invoke.body), invoke.raw, std::move(invoke.hold_built));
    if (source.no_room) {
      return std::unexpected(shell::arguments_over_budget(command.name, common::call_bytes().limit()));
    }
    // Only a record's check for keys given twice reads the text again.
    if (std::none_of(command.args.begin(), command.args.end(), [](const Arg& arg) { return arg.kind == Kind::Record; })) {
      std::string().swap(source.text);
    }
    call.args.reserve(command.args.size());
    for (const auto& arg : command.args) {
      auto value = decode_arg(source, arg, command.name);
      if (!value) return std::unexpected(std::move(value.error()));
      call.args.push_back(std::move(*value));
    }
  }
  if (!command.available()) return std::unexpected(fmt::format("{} is not available in this build", command.name));
  for (const StateType& state : command.states) {
    if (!state.registered(app)) {
      return std::unexpected(fmt::format("state {} is not managed for command `{}`", state.name, command.name));
    }
  }
  return call;
}

// Takes the result: a large answer (a query's rows) is freed once it is JSON text, before the
// text goes on to the page.
void answer(const shell::Reply& reply, common::Result<Json>&& result) {
  if (!result) {
    reply.reject(result.error());
    return;
  }
  std::string text = result->dump(-1, ' ', false, Json::error_handler_t::replace);
  result = Json();
  reply.resolve_json_text(std::move(text));
}

runtime::Task<void> run_async(const Command& command, Call call, shell::Reply reply) {
  common::Result<Json> result = co_await std::get<AsyncBody>(command.body)(std::move(call));
  answer(reply, std::move(result));
}

RUNTIME_FRAME_WARNING_OFF
runtime::Task<void> run_in_line(const Command& command, Call call, runtime::Sequencer::Ticket ticket, shell::Reply reply) {
  auto turn = co_await call_lines().wait(std::move(ticket));
  common::Result<Json> result = co_await std::get<AsyncBody>(command.body)(std::move(call));
  answer(reply, std::move(result));
}
RUNTIME_FRAME_WARNING_ON

}  // namespace

const Command* find_command(std::string_view name) {
  const ByName& table = by_name();
  if (name.size() < table.shortest || name.size() > table.longest) return nullptr;
  auto found = table.commands.find(name);
  return found == table.commands.end() ? nullptr : found->second;
}

std::optional<shell::CallGo> take_in(shell::App& app, shell::Invoke&& invoke) {
  const Command* command = find_command(invoke.name);
  if (!command) return std::nullopt;
  auto call = prepare(app, *command, invoke);
  return shell::CallGo([command, call = std::move(call), reply = std::move(invoke.reply)]() mutable {
    if (!call) {
      // An asynchronous command's refusal comes as a later answer, as its result would.
      if (command->run == Run::Async) runtime::spawn([reply, error = std::move(call.error())] { reply.reject(error); });
      else reply.reject(call.error());
      return;
    }
    if (command->run == Run::Sync) {
      answer(reply, std::get<SyncBody>(command->body)(*call));
      return;
    }
    if (!command->line) {
      runtime::spawn(run_async(*command, std::move(*call), std::move(reply)));
      return;
    }
    // The ticket is taken here, on the thread that carries the page's calls on in their order;
    // the tasks may start in any.
    auto ticket = call_lines().take(command->line(*call));
    runtime::spawn(run_in_line(*command, std::move(*call), std::move(ticket), std::move(reply)));
  });
}

bool dispatch(shell::App& app, shell::Invoke&& invoke) {
  auto go = take_in(app, std::move(invoke));
  if (!go) return false;
  (*go)();
  return true;
}

}  // namespace core
