// The process's one notification centre behind `notify`: no session bus at the first try and a
// bus later, and a click that brings the hidden main window back before its page hears of it.

#include "notify/show.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/configuration.hpp"
#include "core/dispatcher.hpp"
#include "notification_daemon.hpp"
#include "shell/app.hpp"
#include "shell/events.hpp"
#include "shell/facilities/facilities.hpp"
#include "web_page.hpp"

namespace notify {
namespace {

class Pages final : public shell::AssetProvider {
 public:
  std::optional<std::vector<std::uint8_t>> get(std::string_view) const override {
    std::string page = "<!doctype html><html><body>app</body></html>";
    return std::vector<std::uint8_t>(page.begin(), page.end());
  }
};

TEST(Notify, NoBusFirstThenABusAndAClickShowsTheWindowBeforeThePageHearsOfIt) {
  shell::Builder builder;
  builder.facility(shell::make_event_facility()).invoke_handler(core::take_in).assets(std::make_shared<Pages>());
  auto built = builder.build(core::build_configuration(), {"show_test"});
  ASSERT_TRUE(built) << built.error();
  shell::App* app = built->release();
  shell::WindowSettings settings;
  settings.label = "main";
  settings.url = "index.html";
  settings.visible = false;
  bool loaded = false;
  settings.on_page_load = [&](const shell::PageLoad& load) { loaded |= load.event == shell::PageLoadEvent::Finished; };
  auto window = app->build_window(std::move(settings));
  ASSERT_TRUE(window);
  shell::Window* main = *window;
  ASSERT_TRUE(test_support::turn_main_loop_until([&] { return loaded; }));

  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/pellucor-test-bus", 1);
  auto refused = show(*app, "t", "b", "lost");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("failed to reach the notification service: ")) << refused.error();

  test_support::PrivateBus bus;
  test_support::NotificationDaemon daemon(bus);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  ASSERT_TRUE(show(*app, "t", "b", "with data"));
  ASSERT_TRUE(show(*app, "t", "b", std::nullopt));

  ASSERT_EQ(test_support::in_page(main, R"(
      window.__clicked = [];
      await window.__PELLUCOR_SHELL__.event.listen('notification-clicked', (e) => window.__clicked.push(e.payload));
      return true;)"),
            "true");
  // The page is heard again only once the window is shown: an event sent before the window
  // shows is lost, and the test with it.
  app->events().forget(main->web_view());
  g_signal_connect(main->widget(), "show", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* window = static_cast<shell::Window*>(data);
                     shell::App* owner = static_cast<shell::App*>(g_object_get_data(G_OBJECT(window->widget()), "test-app"));
                     owner->events().listen(window->web_view(), "notification-clicked", 1);
                   }),
                   main);
  g_object_set_data(G_OBJECT(main->widget()), "test-app", app);
  ASSERT_FALSE(main->is_visible());

  daemon.click(1);
  daemon.click(2);
  std::string clicked;
  ASSERT_TRUE(test_support::turn_main_loop_until([&] {
    clicked = test_support::in_page(main, "return window.__clicked;");
    return clicked != "[]" && clicked.find(',') != std::string::npos;
  })) << clicked;
  EXPECT_EQ(clicked, R"(["with data",null])");
  EXPECT_TRUE(main->is_visible());
}

}  // namespace
}  // namespace notify
