#include "tray/indicator.hpp"

#include <dlfcn.h>

#include <gtk/gtk.h>

namespace tray {

namespace {

constexpr int kCategoryApplicationStatus = 0;
constexpr int kStatusActive = 1;

struct Api {
  void* (*make)(const char*, const char*, int) = nullptr;
  void (*set_status)(void*, int) = nullptr;
  void (*set_menu)(void*, GtkMenu*) = nullptr;
  void (*set_icon_full)(void*, const char*, const char*) = nullptr;
  void (*set_title)(void*, const char*) = nullptr;
};

std::expected<Api, std::string> load() {
  void* library = nullptr;
  for (const char* name : {"libayatana-appindicator3.so.1", "libappindicator3.so.1"}) {
    library = dlopen(name, RTLD_NOW | RTLD_GLOBAL);
    if (library) break;
  }
  if (!library) return std::unexpected(std::string("failed to load libayatana-appindicator3 or libappindicator3"));
  Api api;
  api.make = reinterpret_cast<decltype(api.make)>(dlsym(library, "app_indicator_new"));
  api.set_status = reinterpret_cast<decltype(api.set_status)>(dlsym(library, "app_indicator_set_status"));
  api.set_menu = reinterpret_cast<decltype(api.set_menu)>(dlsym(library, "app_indicator_set_menu"));
  api.set_icon_full = reinterpret_cast<decltype(api.set_icon_full)>(dlsym(library, "app_indicator_set_icon_full"));
  api.set_title = reinterpret_cast<decltype(api.set_title)>(dlsym(library, "app_indicator_set_title"));
  if (!api.make || !api.set_status || !api.set_menu || !api.set_icon_full || !api.set_title) {
    return std::unexpected(std::string("the appindicator library lacks the functions of a tray icon"));
  }
  return api;
}

}  // namespace

std::expected<Indicator, std::string> Indicator::create(const std::string& id, const std::string& icon_path,
                                                        const std::string& title, GtkMenu* menu) {
  auto api = load();
  if (!api) return std::unexpected(api.error());
  void* handle = api->make(id.c_str(), icon_path.c_str(), kCategoryApplicationStatus);
  if (!handle) return std::unexpected(std::string("failed to create the tray icon"));
  api->set_icon_full(handle, icon_path.c_str(), title.c_str());
  api->set_title(handle, title.c_str());
  api->set_menu(handle, menu);
  api->set_status(handle, kStatusActive);
  return Indicator(handle);
}

}  // namespace tray
