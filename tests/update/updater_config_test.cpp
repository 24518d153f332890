/*
 * Puts one JSON value, or none, under the "updater" entry of the host's plugin settings and checks
 * what update::updater_config makes of it. Success and failure share one expected string: the key
 * on success, the complete error text otherwise, so a change of wording in an error fails here
 * too.
 */
#include "update/updater_config.hpp"

#include <gtest/gtest.h>

namespace {

TEST(UpdaterConfig, ReadsThePublicKeyOrSaysWhatIsWrong) {
  struct Case {
    const char* name;
    std::optional<nlohmann::ordered_json> section;
    std::string expected;  // the key, or the error text
  };
  const Case cases[] = {
      {"the host's shape", nlohmann::ordered_json{{"pubkey", "a2V5"}, {"windows", {{"installMode", "passive"}}}}, "a2V5"},
      {"missing", std::nullopt, "src/core/configuration.cpp has no plugins.updater section"},
      {"no key", nlohmann::ordered_json{{"endpoints", nlohmann::ordered_json::array()}},
       "plugins.updater does not parse: missing field `pubkey`"},
      {"a number key", nlohmann::ordered_json{{"pubkey", 5}},
       "plugins.updater does not parse: invalid type: integer `5`, expected a string for field `pubkey`"},
      {"not a section", nlohmann::ordered_json("updater"),
       "plugins.updater does not parse: invalid type: string \"updater\", expected struct Config"},
  };
  for (const auto& c : cases) {
    shell::Config config;
    // Another plugin is there in each case, so "missing" means that the updater's own entry is
    // absent, not that the plugin table is empty.
    config.plugins["dialog"] = nlohmann::ordered_json::object();
    if (c.section) config.plugins["updater"] = *c.section;
    auto settings = update::updater_config(config);
    EXPECT_EQ(settings ? settings->pubkey : settings.error(), c.expected) << c.name;
  }
}

}  // namespace
