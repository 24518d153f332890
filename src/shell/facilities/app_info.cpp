/*
 * Answers the "app" commands from the application's configuration and a fixed shell version. Each
 * call is settled at once through its reply, and the facility keeps no state between calls.
 */
#include "shell/app.hpp"
#include "shell/facilities/facilities.hpp"

namespace shell {

namespace {

constexpr std::string_view kShellVersion = "1.0.0";

class AppFacility final : public Facility {
 public:
  std::string_view name() const override { return "app"; }

  bool handle(App& app, FacilityCall& call) override {
    const auto& config = app.config();
    const auto& c = call.command;
    // Names listed further down are recognised but rejected as not available, which keeps them
    // apart from unknown names.
    if (c == "name") call.reply.resolve(config.product_name);
    else if (c == "version") call.reply.resolve(config.version);
    else if (c == "identifier") call.reply.resolve(config.identifier);
    else if (c == "shell_version") call.reply.resolve(kShellVersion);
    else if (c == "supports_multiple_windows") call.reply.resolve(false);
    else if (c == "bundle_type" || c == "register_listener" || c == "remove_listener" || c == "app_hide" || c == "app_show" ||
             c == "default_window_icon" || c == "fetch_data_store_identifiers" || c == "remove_data_store" ||
             c == "set_app_theme" || c == "set_dock_visibility")
      call.reply.reject(not_available("app", c));
    else
      return false;
    // True means the reply was settled, by a rejection too; false leaves it untouched.
    return true;
  }
};

}  // namespace

std::unique_ptr<Facility> make_app_facility() { return std::make_unique<AppFacility>(); }

}  // namespace shell
