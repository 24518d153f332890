/*
 * Fills one shell::Config from build-time constants, the tables of other modules and the caller's
 * updater key, then returns it by value. The key is copied into the updater plugin's settings as
 * given, with no check here. The product name and version each go in twice, at the top level and
 * in the package information, so both places must stay in step.
 */
#include "core/configuration.hpp"

#include "common/app_mark.hpp"
#include "core/embedded_assets.hpp"
#include "core/identity.hpp"
#include "core/permissions.hpp"
#include "shell/scripts.hpp"

namespace core {

namespace {

// The application's mark at 32 x 32: the default window icon and, written to a file, the tray's.
shell::Icon window_icon() { return shell::Icon{32, 32, common::app_mark_rgba(32)}; }

}  // namespace

shell::Config build_configuration(std::string_view updater_key) {
  shell::Config config;
  config.product_name = std::string(kProductName);
  config.version = std::string(kVersion);
  config.identifier = std::string(kIdentifier);
  config.plugins["updater"] = {
      {"pubkey", std::string(updater_key)},
      {"requireSignedVersion", true},
      {"windows", {{"installMode", "passive"}}},
  };
  config.package = shell::PackageInfo{
      std::string(kProductName),
      shell::SemVer{PELLUCOR_VERSION_MAJOR, PELLUCOR_VERSION_MINOR, PELLUCOR_VERSION_PATCH, "", ""},
      "",
      PELLUCOR_DESCRIPTION,
      "pellucor-desktop",
  };
  config.default_window_icon = window_icon();
  config.global_scripts = {shell::scripts::core,         shell::scripts::autostart, shell::scripts::dialog,
                           shell::scripts::notification, shell::scripts::opener,    shell::scripts::updater};
  config.authority = build_authority();
  config.asset_scope = {"$APPLOCALDATA/basemaps/*"};
  // The deleter does nothing because embedded_assets() hands out a reference to an object this
  // pointer doesn't own; the default deleter would call delete on it.
  config.assets = std::shared_ptr<const shell::AssetProvider>(&embedded_assets(), [](const shell::AssetProvider*) {});
  return config;
}

}  // namespace core
