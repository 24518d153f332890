#pragma once
// The permission tables of the invoke channel and the check made for every command a page
// sends, before anything of the command runs.

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace shell {

struct Permission {
  std::string id;
  std::vector<std::string> allow_commands;
  std::vector<std::string> deny_commands;
  std::vector<nlohmann::json> allow_scope;
  std::vector<nlohmann::json> deny_scope;
};

// What one facility defines: its permissions and its default set. Vocabulary only: grants
// are fixed at build time and nothing changes them at run time.
struct Manifest {
  std::vector<std::string> default_set;
  std::map<std::string, Permission> permissions;
};

struct CommandScope {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

struct Grant {
  std::string window_pattern;  // glob over window labels
  bool app_origin_only = true;
  std::optional<int> scope;    // key into Authority::scopes
};

struct Authority {
  std::map<std::string, Manifest> manifests;  // by facility key ("core:window", "dialog")
  std::map<std::string, Grant> grants;        // by full command name ("plugin:window|title")
  std::map<int, CommandScope> scopes;
};

struct Decision {
  bool host_command = false;  // one of the host's own commands: goes to the dispatcher
  std::string facility;       // for a facility command
  std::string command;
  const CommandScope* scope = nullptr;
};

// "plugin:{facility}|{command}" names a facility command; any other name is the host's own.
// Refusals: "Command {} not allowed by ACL" (the full name).
std::expected<Decision, std::string> check(const Authority& authority, std::string_view name,
                                           std::string_view window_label, std::string_view origin);

// Whether `value` (an object of the command's scoped arguments) is allowed by `scope`:
// each scope entry is an object of glob patterns that must all match.
bool scope_allows(const CommandScope& scope, const nlohmann::json& value);

}  // namespace shell
