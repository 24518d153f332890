/*
 * Loads the appindicator library at run time and builds a tray icon whose legacy fallback also
 * reports mouse buttons. create resolves the functions, registers a subclass that replaces the
 * library's fallback, and attaches the callback to the new object as GObject data. When the
 * library falls back, the override calls the original through library_fallback, connects on_button
 * and stores the icon on the indicator, where fallback_icon finds it.
 */
#include "tray/indicator.hpp"

#include <dlfcn.h>

#include <gtk/gtk.h>

namespace tray {

namespace {

// Must match the library's status enum, since its header is not included and the compiler cannot
// check them.
constexpr int kStatusPassive = 0;
constexpr int kStatusActive = 1;

// AppIndicatorClass as the library's public header lays it out: the parent class, seven signal
// slots and a reserved one, then the two functions a subclass may replace.
struct IndicatorClass {
  GObjectClass parent;
  void (*signal_slots[8])();
  GtkStatusIcon* (*fallback)(GObject* indicator);
  void (*unfallback)(GObject* indicator, GtkStatusIcon* icon);
  void (*reserved[6])();
};

struct Api {
  GType (*get_type)() = nullptr;
  void (*set_status)(void*, int) = nullptr;
  void (*set_menu)(void*, GtkMenu*) = nullptr;
  void (*set_icon_full)(void*, const char*, const char*) = nullptr;
  void (*set_title)(void*, const char*) = nullptr;
};

std::expected<Api, std::string> load() {
  void* library = nullptr;
  for (const char* name : {"libayatana-appindicator3.so.1", "libappindicator3.so.1"}) {
    // The handle is kept open on success: the function pointers in Api and the type derived from
    // the library's stay in use.
    library = dlopen(name, RTLD_NOW | RTLD_GLOBAL);
    if (library) break;
  }
  if (!library) return std::unexpected(std::string("failed to load libayatana-appindicator3 or libappindicator3"));
  Api api;
  api.get_type = reinterpret_cast<decltype(api.get_type)>(dlsym(library, "app_indicator_get_type"));
  api.set_status = reinterpret_cast<decltype(api.set_status)>(dlsym(library, "app_indicator_set_status"));
  api.set_menu = reinterpret_cast<decltype(api.set_menu)>(dlsym(library, "app_indicator_set_menu"));
  api.set_icon_full = reinterpret_cast<decltype(api.set_icon_full)>(dlsym(library, "app_indicator_set_icon_full"));
  api.set_title = reinterpret_cast<decltype(api.set_title)>(dlsym(library, "app_indicator_set_title"));
  // create calls all five, so a library that lacks one is refused here rather than crashing on a
  // null call later.
  if (!api.get_type || !api.set_status || !api.set_menu || !api.set_icon_full || !api.set_title) {
    return std::unexpected(std::string("the appindicator library lacks the functions of a tray icon"));
  }
  return api;
}

constexpr const char* kEvents = "pellucor-icon-events";
constexpr const char* kFallbackIcon = "pellucor-fallback-icon";

// Filled when the subclass is initialised and called by its override; one variable is enough
// because reporting_type registers the subclass once.
GtkStatusIcon* (*library_fallback)(GObject*) = nullptr;

gboolean on_button(GtkStatusIcon*, GdkEventButton* event, gpointer indicator) {
  auto* events = static_cast<IconEvents*>(g_object_get_data(G_OBJECT(indicator), kEvents));
  if (!events || event->button < 1 || event->button > 3) return FALSE;
  IconEvent reported{IconEvent::Kind::Click};
  reported.button = event->button == 1 ? IconEvent::Button::Left
                    : event->button == 2 ? IconEvent::Button::Middle
                                         : IconEvent::Button::Right;
  // For a double click GDK sends press, release, press, double press, release, so the callback
  // gets Down, Up, Down, DoubleClick, Up. A release keeps the default state Up.
  if (event->type == GDK_2BUTTON_PRESS) reported.kind = IconEvent::Kind::DoubleClick;
  else if (event->type == GDK_BUTTON_PRESS) reported.state = IconEvent::State::Down;
  else if (event->type != GDK_BUTTON_RELEASE) return FALSE;
  (*events)(reported);
  return FALSE;  // the library's own handling (the menu) goes on
}

// The library's legacy tray icon, with the pointer's buttons reported as well.
GtkStatusIcon* fallback_reporting_buttons(GObject* indicator) {
  GtkStatusIcon* icon = library_fallback(indicator);
  if (!icon) return icon;
  g_signal_connect(icon, "button-press-event", G_CALLBACK(on_button), indicator);
  g_signal_connect(icon, "button-release-event", G_CALLBACK(on_button), indicator);
  // Stored without a reference, so the weak reference below has to clear it when the icon is
  // destroyed; otherwise fallback_icon would return a dangling pointer.
  g_object_set_data(indicator, kFallbackIcon, icon);
  // The library drops the icon again when a StatusNotifier host appears.
  g_object_weak_ref(G_OBJECT(icon), [](gpointer indicator, GObject*) { g_object_set_data(G_OBJECT(indicator), kFallbackIcon, nullptr); },
                    indicator);
  return icon;
}

// A subclass of the library's indicator whose fallback also reports the pointer's buttons:
// the library itself passes only the middle button on.
GType reporting_type(const Api& api) {
  // Static, because GObject accepts a type name only once per process; later calls return the
  // first result.
  static GType type = [&] {
    GTypeQuery parent;
    g_type_query(api.get_type(), &parent);
    // A library laid out otherwise keeps its own fallback: no clicks, but a working tray.
    if (parent.class_size != sizeof(IndicatorClass)) return api.get_type();
    return g_type_register_static_simple(
        api.get_type(), "PellucorTrayIndicator", parent.class_size,
        [](gpointer klass, gpointer) {
          auto* indicator_class = static_cast<IndicatorClass*>(klass);
          // GObject has copied the parent's class into klass before this runs, so the slot still
          // holds the library's function and can be saved before it is replaced.
          library_fallback = indicator_class->fallback;
          indicator_class->fallback = fallback_reporting_buttons;
        },
        parent.instance_size, nullptr, GTypeFlags(0));
  }();
  return type;
}

}  // namespace

std::expected<Indicator, std::string> Indicator::create(const std::string& id, const std::string& icon_path,
                                                        const std::string& title, GtkMenu* menu, IconEvents events) {
  auto api = load();
  if (!api) return std::unexpected(api.error());
  void* handle = g_object_new(reporting_type(*api), "id", id.c_str(), "category", "ApplicationStatus", "icon-name",
                              icon_path.c_str(), nullptr);
  if (!handle) return std::unexpected(std::string("failed to create the tray icon"));
  // The indicator owns this copy of the callback and deletes it when it is finalized or the data
  // is replaced.
  g_object_set_data_full(G_OBJECT(handle), kEvents, new IconEvents(std::move(events)),
                         [](gpointer data) { delete static_cast<IconEvents*>(data); });
  api->set_icon_full(handle, icon_path.c_str(), title.c_str());
  api->set_title(handle, title.c_str());
  api->set_menu(handle, menu);
  // Activated last, so the icon appears with its picture, title and menu in place.
  api->set_status(handle, kStatusActive);
  return Indicator(handle, api->set_status);
}

void Indicator::hide() const { set_status_(handle_, kStatusPassive); }

GObject* Indicator::fallback_icon() const { return static_cast<GObject*>(g_object_get_data(G_OBJECT(handle_), kFallbackIcon)); }

}  // namespace tray
