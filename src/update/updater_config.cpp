/*
 * Takes the updater's public key out of the application configuration. The section is found,
 * parsed, checked to be an object and then read, and each failed step returns its own text.
 */
#include "update/updater_config.hpp"

#include <fmt/format.h>

#include "common/record_json.hpp"

namespace update {
namespace {

// Where the generated configuration is written down.
constexpr std::string_view kConfigurationSource = "src/core/configuration.cpp";

}  // namespace

std::expected<UpdaterConfig, std::string> updater_config(const shell::Config& config) {
  auto entry = config.plugins.find("updater");
  if (entry == config.plugins.end()) {
    return std::unexpected(fmt::format("{} has no plugins.updater section", kConfigurationSource));
  }
  // The section is written out as text and parsed again so that the record_json readers, with
  // their error texts, can work on it.
  auto section = common::record_json::parse(entry->dump());
  if (!section) return std::unexpected(fmt::format("plugins.updater does not parse: {}", section.error()));
  if (auto object = common::record_json::expect_object(*section, "struct Config"); !object) {
    return std::unexpected(fmt::format("plugins.updater does not parse: {}", object.error()));
  }
  // Other keys of the section are not looked at.
  auto pubkey = common::record_json::required<std::string>(*section, "pubkey");
  if (!pubkey) return std::unexpected(fmt::format("plugins.updater does not parse: {}", pubkey.error()));
  return UpdaterConfig{*std::move(pubkey)};
}

}  // namespace update
