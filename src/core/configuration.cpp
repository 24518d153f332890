#include "core/configuration.hpp"

#include <cmath>

#include "core/embedded_assets.hpp"
#include "core/identity.hpp"
#include "core/permissions.hpp"
#include "shell/scripts.hpp"

namespace core {

namespace {

// A round mark in the brand's colour on a clear background: the default window icon.
shell::Icon window_icon() {
  shell::Icon icon{32, 32, std::vector<std::uint8_t>(32 * 32 * 4, 0)};
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      double dx = x + 0.5 - 16, dy = y + 0.5 - 16;
      double coverage = std::clamp(15.0 - std::sqrt(dx * dx + dy * dy), 0.0, 1.0);
      std::uint8_t* p = &icon.rgba[(y * 32 + x) * 4];
      p[0] = 0x1e;
      p[1] = 0x6f;
      p[2] = 0xd9;
      p[3] = static_cast<std::uint8_t>(coverage * 255);
    }
  }
  return icon;
}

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
      "Native host for Pellucor on the desktop: window, tray, encrypted database, raw TCP sockets, notifications.",
      "pellucor-desktop",
  };
  config.default_window_icon = window_icon();
  config.global_scripts = {shell::scripts::core,         shell::scripts::autostart, shell::scripts::dialog,
                           shell::scripts::notification, shell::scripts::opener,    shell::scripts::updater};
  config.authority = build_authority();
  config.asset_scope = {"$APPLOCALDATA/basemaps/*"};
  config.assets = std::shared_ptr<const shell::AssetProvider>(&embedded_assets(), [](const shell::AssetProvider*) {});
  return config;
}

}  // namespace core
