#pragma once
// libayatana-appindicator3 (or libappindicator3), loaded at run time: the tray icon on
// desktops that show StatusNotifier items, and on the others the legacy tray icon the library
// falls back to.

#include <expected>
#include <functional>
#include <string>

#include "tray/icon_event.hpp"

typedef struct _GtkMenu GtkMenu;
typedef struct _GObject GObject;

namespace tray {

// Pointer events on the icon, where the desktop reports them: StatusNotifier hosts keep them
// to themselves, the legacy tray reports each button.
using IconEvents = std::function<void(const IconEvent&)>;

class Indicator {
 public:
  // Loads the library and makes an active indicator with that id, icon file, title and menu.
  static std::expected<Indicator, std::string> create(const std::string& id, const std::string& icon_path,
                                                      const std::string& title, GtkMenu* menu, IconEvents events);

  // The legacy tray icon (a GtkStatusIcon) once the library has fallen back to it, else null.
  GObject* fallback_icon() const;

  // Takes the icon off the panel (the indicator's passive status; the legacy icon is hidden).
  void hide() const;

 private:
  using SetStatus = void (*)(void*, int);
  Indicator(void* handle, SetStatus set_status) : handle_(handle), set_status_(set_status) {}
  void* handle_;
  SetStatus set_status_;
};

}  // namespace tray
