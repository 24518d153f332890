/*
 * Checks the authority tables that build_authority returns and the decisions shell::check takes
 * from them. Each test builds an authority of its own, so no test depends on another. The tables
 * are measured first by size and by a few known entries; then triples of command, window label and
 * origin go through check, and last the scope that a passing decision carries is asked about
 * single URLs.
 */
#include "core/permissions.hpp"

#include <gtest/gtest.h>

namespace core {
namespace {

constexpr const char* kApp = "pellucor://localhost";

TEST(Permissions, TablesHaveTheirSize) {
  auto authority = build_authority();
  // Exact counts: an entry added to or dropped from the tables fails here until these numbers
  // follow.
  EXPECT_EQ(authority.manifests.size(), 15u);
  std::size_t permissions = 0;
  for (const auto& [name, manifest] : authority.manifests) permissions += manifest.permissions.size();
  EXPECT_EQ(permissions, 389u);
  EXPECT_EQ(authority.grants.size(), 110u);
  EXPECT_TRUE(authority.manifests.at("core:window").permissions.contains("allow-set-title"));
  EXPECT_TRUE(authority.manifests.at("core:tray").permissions.contains("allow-set-icon-as-template"));
  // A permission need not be named after the command it allows: allow-ask allows message.
  EXPECT_EQ(authority.manifests.at("dialog").permissions.at("allow-ask").allow_commands, std::vector<std::string>{"message"});
}

TEST(Permissions, CheckOfEachCommandThePageSends) {
  auto authority = build_authority();
  struct Case {
    const char* name;
    const char* label;
    const char* origin;
    const char* refusal;  // nullptr when it passes
  };
  // plugin:event|listen passes for main at kApp and is refused when only the label or only the
  // origin changes, so both have to match. A pass does not show that a command exists:
  // no_such_command passes from the app's own origin.
  const Case cases[] = {
      {"plugin:window|set_title", "main", kApp, "Command plugin:window|set_title not allowed by ACL"},
      {"plugin:window|title", "main", kApp, nullptr},
      {"plugin:dialog|open", "main", kApp, nullptr},
      {"plugin:dialog|message", "main", kApp, "Command plugin:dialog|message not allowed by ACL"},
      {"plugin:dialog|save", "main", kApp, "Command plugin:dialog|save not allowed by ACL"},
      {"plugin:autostart|enable", "main", kApp, "Command plugin:autostart|enable not allowed by ACL"},
      {"plugin:updater|check", "main", kApp, "Command plugin:updater|check not allowed by ACL"},
      {"plugin:event|listen", "main", kApp, nullptr},
      {"plugin:notification|notify", "main", kApp, nullptr},
      {"plugin:opener|open_url", "main", kApp, nullptr},
      {"plugin:event|listen", "other", kApp, "Command plugin:event|listen not allowed by ACL"},
      {"plugin:event|listen", "main", "https://example.com", "Command plugin:event|listen not allowed by ACL"},
      {"plugin:event|listen", "main", "http://pellucor.localhost", "Command plugin:event|listen not allowed by ACL"},
      {"kv_set", "main", kApp, nullptr},
      {"kv_set", "main", "https://example.com", "Command kv_set not allowed by ACL"},
      {"kv_set", "main", "", "Command kv_set not allowed by ACL"},
      {"kv_set", "main", "null", "Command kv_set not allowed by ACL"},
      {"no_such_command", "main", kApp, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " from " + c.label + " at " + c.origin);
    auto decision = shell::check(authority, c.name, c.label, c.origin);
    if (c.refusal) {
      ASSERT_FALSE(decision);
      EXPECT_EQ(decision.error(), c.refusal);
    } else {
      // The streamed part is evaluated only when the expectation fails, so error() is not asked of
      // a decision that passed.
      EXPECT_TRUE(decision) << decision.error();
    }
  }
}

TEST(Permissions, OpenUrlScopeAllowsWebAndMailOnly) {
  auto authority = build_authority();
  auto decision = shell::check(authority, "plugin:opener|open_url", "main", kApp);
  ASSERT_TRUE(decision);
  // Has to be an ASSERT, since the loop below dereferences the scope.
  ASSERT_NE(decision->scope, nullptr);
  const std::pair<const char*, bool> cases[] = {
      {"https://example.com/x", true}, {"http://example.com", true}, {"mailto:a@b.c", true},
      {"tel:+123", false},             {"file:///etc/passwd", false}, {"javascript:alert(1)", false},
  };
  for (auto [url, allowed] : cases) EXPECT_EQ(shell::scope_allows(*decision->scope, {{"url", url}}), allowed) << url;
}

}  // namespace
}  // namespace core
