// The tray icon's pointer events under Xvfb: the legacy tray icon the library falls back to on
// a session without a StatusNotifier host reports each button, and only a left click that comes
// up brings the main window back.

#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include "core/configuration.hpp"
#include "shell/app.hpp"
#include "tray/indicator.hpp"
#include "tray/tray.hpp"
#include "web_page.hpp"

namespace tray {
namespace {

using Kind = IconEvent::Kind;
using Button = IconEvent::Button;
using State = IconEvent::State;

shell::App* app = nullptr;

class TrayIcon : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto built = shell::Builder().build(core::build_configuration(), {"icon_test"});
    ASSERT_TRUE(built) << built.error();
    app = built->release();
  }

  // Turns the main loop until everything posted before now has run.
  static void settle() {
    bool done = false;
    app->run_on_main([&] { done = true; });
    ASSERT_TRUE(test_support::turn_main_loop_until([&] { return done; }));
  }
};

TEST_F(TrayIcon, TheLegacyTrayIconReportsEachButton) {
  std::vector<IconEvent> got;
  GtkWidget* menu = gtk_menu_new();
  auto indicator = Indicator::create("icon-test", "/nonexistent/icon.png", "Pellucor", GTK_MENU(menu),
                                     [&](const IconEvent& event) { got.push_back(event); });
  ASSERT_TRUE(indicator) << indicator.error();
  // No StatusNotifier host on this bus: the library falls back after it has looked.
  ASSERT_TRUE(test_support::turn_main_loop_until([&] { return indicator->fallback_icon() != nullptr; }));

  struct Case {
    GdkEventType type;
    guint button;
    const char* signal;
  };
  const Case cases[] = {
      {GDK_BUTTON_PRESS, 1, "button-press-event"},   {GDK_2BUTTON_PRESS, 1, "button-press-event"},
      {GDK_BUTTON_RELEASE, 1, "button-release-event"}, {GDK_BUTTON_RELEASE, 3, "button-release-event"},
      {GDK_BUTTON_PRESS, 2, "button-press-event"},
  };
  for (const auto& c : cases) {
    GdkEvent* event = gdk_event_new(c.type);
    event->button.button = c.button;
    gboolean handled = FALSE;
    g_signal_emit_by_name(indicator->fallback_icon(), c.signal, event, &handled);
    gdk_event_free(event);
  }
  EXPECT_EQ(got, (std::vector<IconEvent>{{Kind::Click, Button::Left, State::Down},
                                         {Kind::DoubleClick, Button::Left},
                                         {Kind::Click, Button::Left, State::Up},
                                         {Kind::Click, Button::Right, State::Up},
                                         {Kind::Click, Button::Middle, State::Down}}));
}

TEST_F(TrayIcon, OnlyALeftClickComingUpShowsTheWindow) {
  shell::WindowSettings settings;
  settings.label = "main";
  settings.url = "about:blank";
  settings.visible = false;
  auto window = app->build_window(std::move(settings));
  ASSERT_TRUE(window) << window.error();
  shell::Window* main = *window;

  const IconEvent nothing_happens[] = {
      {Kind::Click, Button::Left, State::Down}, {Kind::Click, Button::Right, State::Up}, {Kind::Click, Button::Middle, State::Up},
      {Kind::DoubleClick, Button::Left},        {Kind::Enter},                           {Kind::Move},
      {Kind::Leave},
  };
  for (const auto& event : nothing_happens) {
    on_icon_event(*app, event);
    settle();
    EXPECT_FALSE(main->is_visible()) << static_cast<int>(event.kind) << " " << static_cast<int>(event.button);
  }
  on_icon_event(*app, {Kind::Click, Button::Left, State::Up});
  settle();
  EXPECT_TRUE(main->is_visible());
}

}  // namespace
}  // namespace tray
