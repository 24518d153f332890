#pragma once
// A state object that a command needs, named by its type: whether the application has one
// registered, and the type's name for the rejection when it has not. A new state type needs
// nothing but its use in a row: `.states = {state_of<tcp::TcpManager>}`.

#include <string_view>

#include "shell/app.hpp"

namespace core {

struct StateType {
  std::string_view name;
  bool (*registered)(const shell::App& app);
};

// The name of T without its namespaces ("TcpManager" for tcp::TcpManager), read at compile
// time from the compiler's spelling of this function: "... [with T = tcp::TcpManager; ...]".
template <class T>
constexpr std::string_view type_name() {
  std::string_view spelled = __PRETTY_FUNCTION__;
  auto from = spelled.find("T = ") + 4;
  auto name = spelled.substr(from, spelled.find_first_of(";]", from) - from);
  auto colons = name.rfind("::");
  return colons == std::string_view::npos ? name : name.substr(colons + 2);
}

template <class T>
inline constexpr StateType state_of{type_name<T>(), [](const shell::App& app) { return app.state<T>() != nullptr; }};

}  // namespace core
