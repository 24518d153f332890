#include <fmt/format.h>
#include <gio/gio.h>

#include "common/record_json.hpp"
#include "fatal/fatal.hpp"
#include "shell/app.hpp"
#include "shell/facilities/facilities.hpp"

namespace shell {

namespace {

// Hands addresses to the desktop's default handler. The page adds nothing of its own to
// link clicks; only open_url is granted, and only for the addresses its scope allows.
class OpenerFacility final : public Facility {
 public:
  explicit OpenerFacility(UriLauncher launch) : launch_(std::move(launch)) {}

  std::string_view name() const override { return "opener"; }
  std::expected<void, std::string> open(const std::string& uri) const { return launch_(uri); }

  bool handle(App&, FacilityCall& call) override {
    if (call.command != "open_url") {
      if (call.command == "open_path" || call.command == "reveal_item_in_dir") {
        call.reply.reject(not_available("opener", call.command));
        return true;
      }
      return false;
    }
    auto url = common::record_json::required<std::string>(call.args, "url");
    if (!url) {
      call.reply.reject(invalid_args("opener", call.command, url.error()));
      return true;
    }
    if (!call.scope || !scope_allows(*call.scope, nlohmann::json{{"url", *url}})) {
      call.reply.reject(fmt::format("Not allowed to open url {}", *url));
      return true;
    }
    if (auto opened = open(*url); !opened) {
      call.reply.reject(fmt::format("Failed to open url: {}", opened.error()));
      return true;
    }
    call.reply.resolve(nullptr);
    return true;
  }

 private:
  UriLauncher launch_;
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

std::expected<void, std::string> launch_default_handler(const std::string& uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    std::string text = error ? error->message : "unknown error";
    g_clear_error(&error);
    return std::unexpected(text);
  }
  return {};
}

std::unique_ptr<Facility> make_opener_facility(UriLauncher launch) { return std::make_unique<OpenerFacility>(std::move(launch)); }

std::expected<void, std::string> open_with_default(const App& app, const std::string& uri) {
  auto* opener = dynamic_cast<const OpenerFacility*>(app.facility("opener"));
  if (!opener) fatal::end("the opener facility is not registered");
  return opener->open(uri);
}
std::unique_ptr<Facility> make_notification_facility() { return std::make_unique<NotificationFacility>(); }

}  // namespace shell
