#pragma once
// One row of the command table: name, how it runs, its arguments, the state objects it needs
// and its body. Bodies are plain functions of the owning module; the table only adapts.

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "core/args.hpp"
#include "core/state_type.hpp"
#include "runtime/runtime.hpp"

namespace core {

enum class Run { Sync, Async };

// Answers keep the key order their body wrote (some answers name their keys in order).
using Json = nlohmann::ordered_json;

// A body's result in the dispatcher's form, whichever JSON flavour the body builds.
template <class J>
common::Result<Json> result_of(std::expected<J, std::string> result) {
  if (!result) return std::unexpected(std::move(result.error()));
  return Json(std::move(*result));
}

// A body's view of one call: the application handle and the decoded arguments in the order of
// the table.
struct Call {
  shell::App& app;
  std::vector<Value> args;

  // A state object of the row; the dispatcher has checked that it is registered.
  template <class T>
  T& state() const {
    return *app.state<T>();
  }

  const std::string& text(std::size_t i) const { return std::get<std::string>(args[i]); }
  std::uint64_t integer(std::size_t i) const { return std::get<std::uint64_t>(args[i]); }
  double number(std::size_t i) const { return std::get<double>(args[i]); }
  bool flag(std::size_t i) const { return std::get<bool>(args[i]); }
  std::optional<std::string> optional_text(std::size_t i) const;
  std::optional<bool> optional_flag(std::size_t i) const;
  const std::vector<std::string>& texts(std::size_t i) const { return std::get<std::vector<std::string>>(args[i]); }
  const nlohmann::json& json(std::size_t i) const { return std::get<nlohmann::json>(args[i]); }
  // Hand a large argument (data, SQL, an option record) on to the body without a copy; the call
  // holds it no more.
  std::string take_text(std::size_t i) { return std::move(std::get<std::string>(args[i])); }
  nlohmann::json take_json(std::size_t i) { return std::move(std::get<nlohmann::json>(args[i])); }
};

using SyncBody = common::Result<Json> (*)(Call&);
// Names the line an asynchronous call queues on: calls of one line run one after another, in
// the order the page made them, each to its end (its answer) before the next starts.
using LineOf = std::string (*)(const Call&);
using AsyncBody = runtime::Task<common::Result<Json>> (*)(Call);

// No body (monostate): the command exists, decodes its arguments, and answers that it is not
// available. A body's kind matches the row's run mode.
using Body = std::variant<std::monostate, SyncBody, AsyncBody>;

struct Command {
  std::string_view name;
  Run run;
  std::vector<Arg> args = {};
  bool app = false;  // the body also receives the application handle
  std::vector<StateType> states = {};
  LineOf line = nullptr;  // asynchronous rows only; none: the call starts at once
  Body body = {};

  bool available() const { return !std::holds_alternative<std::monostate>(body); }
};

// Every command of the page, in the table's order.
std::span<const Command> commands();

}  // namespace core
