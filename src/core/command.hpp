#pragma once
// One row of the command table: name, how it runs, its arguments, the state objects it needs
// and its body. Bodies are plain functions of the owning module; the table only adapts.

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/args.hpp"
#include "runtime/runtime.hpp"

namespace shell {
class App;
}

namespace core {

enum class Run { Sync, Async };

// The state objects a body receives, found by type in the application state.
enum class State { Kv, Db, Tcp, Api, Serial, Ble, Modem, Sstv, Cw, Update, Region, Bundle };

// Answers keep the key order their body wrote (some answers name their keys in order).
using Json = nlohmann::ordered_json;
using Result = std::expected<Json, std::string>;

// A body's result in the dispatcher's form, whichever JSON flavour the body builds.
template <class J>
Result result_of(std::expected<J, std::string> result) {
  if (!result) return std::unexpected(std::move(result.error()));
  return Json(std::move(*result));
}

// A body's view of one call: the application handle and the decoded arguments, in the
// order of the table.
struct Call {
  shell::App& app;
  std::string_view name;
  std::vector<Value> args;

  const std::string& text(std::size_t i) const { return std::get<std::string>(args[i]); }
  std::uint64_t integer(std::size_t i) const { return std::get<std::uint64_t>(args[i]); }
  double number(std::size_t i) const { return std::get<double>(args[i]); }
  bool flag(std::size_t i) const { return std::get<bool>(args[i]); }
  std::optional<std::string> optional_text(std::size_t i) const;
  std::optional<bool> optional_flag(std::size_t i) const;
  const std::vector<std::string>& texts(std::size_t i) const { return std::get<std::vector<std::string>>(args[i]); }
  const nlohmann::json& json(std::size_t i) const { return std::get<nlohmann::json>(args[i]); }
};

using SyncBody = Result (*)(Call&);
using AsyncBody = runtime::Task<Result> (*)(Call);

struct Command {
  std::string_view name;
  Run run;
  std::vector<Arg> args;
  bool app = false;  // the body also receives the application handle
  std::vector<State> states;
  SyncBody sync = nullptr;    // for Run::Sync
  AsyncBody async = nullptr;  // for Run::Async
  // No body: the command exists, decodes its arguments, and answers that it is not available.
  bool available() const { return sync || async; }
};

// The 83 commands, in the table's order.
std::span<const Command> commands();

// Whether the state object of that kind is registered.
bool has_state(const shell::App& app, State state);
std::string_view state_name(State state);

}  // namespace core
