#include <fmt/format.h>
#include <gio/gio.h>

#include "shell/app.hpp"
#include "shell/facilities/facilities.hpp"

namespace shell {

namespace {

// Hands addresses to the desktop's default handler. The page adds nothing of its own to
// link clicks; only open_url is granted, and only for the addresses its scope allows.
class OpenerFacility final : public Facility {
 public:
  std::string_view name() const override { return "opener"; }

  bool handle(App&, FacilityCall& call) override {
    if (call.command != "open_url") {
      if (call.command == "open_path" || call.command == "reveal_item_in_dir") {
        call.reply.reject(not_available("opener", call.command));
        return true;
      }
      return false;
    }
    auto url = call.args.find("url");
    if (url == call.args.end() || !url->is_string()) {
      call.reply.reject("invalid args `url` for command `open_url`: expected a string");
      return true;
    }
    if (!call.scope || !scope_allows(*call.scope, nlohmann::json{{"url", *url}})) {
      call.reply.reject(fmt::format("Not allowed to open url {}", url->get<std::string>()));
      return true;
    }
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url->get<std::string>().c_str(), nullptr, &error)) {
      call.reply.reject(fmt::format("Failed to open url: {}", error ? error->message : "unknown error"));
      g_clear_error(&error);
      return true;
    }
    call.reply.resolve(nullptr);
    return true;
  }
};

// The page asks the desktop notification service through the host's own command; the
// facility answers only the permission questions, which are always granted on Linux.
class NotificationFacility final : public Facility {
 public:
  std::string_view name() const override { return "notification"; }

  bool handle(App&, FacilityCall& call) override {
    if (call.command == "is_permission_granted") call.reply.resolve(true);
    else if (call.command == "request_permission" || call.command == "permission_state" || call.command == "check_permissions")
      call.reply.resolve("granted");
    else
      call.reply.reject(not_available("notification", call.command));
    return true;
  }
};

}  // namespace

std::unique_ptr<Facility> make_opener_facility() { return std::make_unique<OpenerFacility>(); }
std::unique_ptr<Facility> make_notification_facility() { return std::make_unique<NotificationFacility>(); }

}  // namespace shell
