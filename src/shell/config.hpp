#pragma once
// What the shell is told about the application when it is built. Fixed at build time; read
// from any thread without a lock once the application exists.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/acl.hpp"
#include "shell/asset_provider.hpp"

namespace shell {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre;
  std::string build;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct Icon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // rows from the top, four bytes a pixel
};

struct Config {
  std::string product_name;
  std::string version;
  std::string identifier;
  nlohmann::ordered_json plugins = nlohmann::ordered_json::object();  // facility sections by key
  PackageInfo package;
  Icon default_window_icon;
  // Added, in this order, to every web view: they run in the main frame before the page.
  std::vector<std::string_view> global_scripts;
  Authority authority;
  // Glob patterns of the asset protocol; "$APPLOCALDATA" stands for the local data folder.
  std::vector<std::string> asset_scope;
  std::shared_ptr<const AssetProvider> assets;
};

}  // namespace shell
