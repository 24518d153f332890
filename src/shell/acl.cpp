/*
 * Decides whether a page's command may run and whether its scoped values are allowed. check splits
 * the name, finds a plugin command's grant by the full name and returns a Decision, whose scope
 * pointer is what scope_allows takes. A plugin command without a grant is refused, and so is a
 * value that matches no allow entry.
 */
#include "shell/acl.hpp"

#include <fnmatch.h>

#include <fmt/format.h>

#include "shell/origin.hpp"

namespace shell {

namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

bool glob(const std::string& pattern, std::string_view text) {
  return fnmatch(pattern.c_str(), std::string(text).c_str(), 0) == 0;
}

// Only the entry's keys count: further keys in the value are ignored, and an entry without keys
// matches every object. A key that is missing, or not text on either side, makes the match fail.
bool entry_matches(const nlohmann::json& entry, const nlohmann::json& value) {
  if (!entry.is_object() || !value.is_object()) return false;
  for (const auto& [key, pattern] : entry.items()) {
    auto it = value.find(key);
    if (it == value.end() || !it->is_string() || !pattern.is_string()) return false;
    if (!glob(pattern.get<std::string>(), it->get<std::string>())) return false;
  }
  return true;
}

}  // namespace

std::expected<Decision, std::string> check(const Authority& authority, std::string_view name,
                                           std::string_view window_label, std::string_view origin) {
  const bool from_app = is_app_origin(origin);
  Decision decision;
  if (!name.starts_with(kPluginPrefix)) {
    // The host's own commands carry no entry: they pass from the app origin only.
    if (from_app) {
      decision.host_command = true;
      decision.command = std::string(name);
      return decision;
    }
    return std::unexpected(fmt::format("Command {} not allowed by ACL", name));
  }
  // "plugin:window|title" leaves "window|title" here, which gives facility "window" and command
  // "title".
  std::string_view rest = name.substr(kPluginPrefix.size());
  auto bar = rest.find('|');
  decision.facility = std::string(rest.substr(0, bar));
  decision.command = bar == std::string_view::npos ? std::string() : std::string(rest.substr(bar + 1));

  auto grant = authority.grants.find(std::string(name));
  if (grant == authority.grants.end() || !glob(grant->second.window_pattern, window_label) ||
      (grant->second.app_origin_only && !from_app)) {
    return std::unexpected(fmt::format("Command {} not allowed by ACL", name));
  }
  if (grant->second.scope) {
    auto scope = authority.scopes.find(*grant->second.scope);
    // Points into the authority, which must therefore outlive the decision and keep this entry.
    if (scope != authority.scopes.end()) decision.scope = &scope->second;
  }
  return decision;
}

bool scope_allows(const CommandScope& scope, const nlohmann::json& value) {
  // Tried first, so a deny entry wins over any allow entry.
  for (const auto& entry : scope.deny) {
    if (entry_matches(entry, value)) return false;
  }
  for (const auto& entry : scope.allow) {
    if (entry_matches(entry, value)) return true;
  }
  return false;
}

}  // namespace shell
