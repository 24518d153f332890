#pragma once
// libayatana-appindicator3 (or libappindicator3), loaded at run time: the tray icon on
// desktops that show StatusNotifier items.

#include <expected>
#include <string>

typedef struct _GtkMenu GtkMenu;

namespace tray {

class Indicator {
 public:
  // Loads the library and makes an active indicator with that id, icon file, title and menu.
  static std::expected<Indicator, std::string> create(const std::string& id, const std::string& icon_path,
                                                      const std::string& title, GtkMenu* menu);

 private:
  explicit Indicator(void* handle) : handle_(handle) {}
  void* handle_;
};

}  // namespace tray
