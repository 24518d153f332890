#pragma once
// A command as the main window's page of the app origin sends it.

#include <string>

#include "shell/invoke.hpp"

namespace test_support {

inline shell::Invoke page_call(std::string name, std::string args, shell::Reply reply) {
  shell::Invoke invoke;
  invoke.name = std::move(name);
  invoke.body = std::move(args);
  invoke.origin = "pellucor://localhost";
  invoke.label = "main";
  invoke.reply = std::move(reply);
  return invoke;
}

}  // namespace test_support
