#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <gio/gio.h>

#include "runtime/runtime.hpp"
#include "shell/app.hpp"
#include "shell/facilities/facilities.hpp"
#include "shell/termination.hpp"

namespace shell {

namespace {

constexpr const char* kInterface = "com.vessmark.pellucor.SingleInstance";
constexpr const char* kObjectPath = "/com/vessmark/pellucor/SingleInstance";
constexpr const char* kIntrospection =
    "<node><interface name='com.vessmark.pellucor.SingleInstance'>"
    "<method name='Hand'><arg type='as' name='args' direction='in'/><arg type='s' name='cwd' direction='in'/></method>"
    "</interface></node>";

constexpr guint32 kDoNotQueue = 4;
constexpr guint32 kPrimaryOwner = 1;

// How long a start waits for the running instance to take it: longer than an end may take, during
// which the instance no longer answers (the start then takes its place once it has ended).
constexpr gint kHandOverLimit = std::chrono::duration_cast<std::chrono::milliseconds>(3 * runtime::kQuitLimit).count();

// D-Bus strings are UTF-8, while arguments and folder names are any bytes: the hand-over
// carries the valid form, which keeps every valid text, "--autostart" among them, as it is.
std::string valid_text(const std::string& bytes) {
  gchar* valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
  std::string text(valid);
  g_free(valid);
  return text;
}

std::string working_folder() {
  std::error_code error;
  auto here = std::filesystem::current_path(error);
  return error ? std::string() : valid_text(here.string());
}

class SingleInstance final : public Facility {
 public:
  SingleInstance(std::string bus_name, SecondStart on_second_start)
      : bus_name_(std::move(bus_name)), on_second_start_(std::move(on_second_start)) {}

  std::string_view name() const override { return "single-instance"; }
  bool handle(App&, FacilityCall&) override { return false; }

  void on_build(App& app) override {
    app_ = &app;
    GError* error = nullptr;
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus_) {
      // Without a session bus there is no second start to detect; the program still runs.
      g_clear_error(&error);
      return;
    }
    // The object is in place before the name is taken, so a hand-over never finds it missing.
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable{&SingleInstance::on_call, nullptr, nullptr, {}};
    registration_ = g_dbus_connection_register_object(bus_, kObjectPath, node->interfaces[0], &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(node);

    // The name is never given up while the process lives: the bus frees it once the process has
    // ended, so a start that takes it never meets the last writes of the one before.
    for (;;) {
      auto owned = request_name();
      if (!owned || *owned) return;
      auto owner = name_owner();
      if (!owner) continue;  // it went meanwhile
      auto handed = hand_over(app, *owner);
      if (handed) end();
      // A signal while this start waited ends it, as it ends any start before the setup hook.
      if (termination_requested()) end();
      // An owner that ended without answering was ending itself when this start came (its main
      // loop had stopped): this start takes its place. One that still holds the name did not
      // take the start (it hangs, or is another program): this start ends.
      if (name_owner() == owner) {
        std::fputs(fmt::format("pellucor: the running instance did not take this start: {}\n", handed.error()).c_str(),
                   stderr);
        end();
      }
    }
  }

 private:
  // Whether this process owns the name now; none when the bus did not answer.
  std::optional<bool> request_name() {
    GVariant* reply =
        call_bus("RequestName", g_variant_new("(su)", bus_name_.c_str(), kDoNotQueue), G_VARIANT_TYPE("(u)"));
    if (!reply) return std::nullopt;
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    return result == kPrimaryOwner;
  }

  // The unique name of the connection that owns the name now; none when nobody does.
  std::optional<std::string> name_owner() {
    GVariant* reply = call_bus("GetNameOwner", g_variant_new("(s)", bus_name_.c_str()), G_VARIANT_TYPE("(s)"));
    if (!reply) return std::nullopt;
    const gchar* unique = nullptr;
    g_variant_get(reply, "(&s)", &unique);
    std::string owner(unique);
    g_variant_unref(reply);
    return owner;
  }

  GVariant* call_bus(const char* method, GVariant* parameters, const GVariantType* answer) {
    return g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                       method, parameters, answer, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  }

  // Hands this start's arguments and working folder to `owner`, by its unique name: an owner that
  // ends without answering fails the call as it goes.
  std::expected<void, std::string> hand_over(const App& app, const std::string& owner) {
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("as"));
    for (const auto& arg : app.args()) g_variant_builder_add(&args, "s", valid_text(arg).c_str());
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus_, owner.c_str(), kObjectPath, kInterface, "Hand",
                                                  g_variant_new("(ass)", &args, working_folder().c_str()), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, kHandOverLimit, nullptr, &error);
    if (reply) {
      g_variant_unref(reply);
      return {};
    }
    std::string text = error ? error->message : "no answer";
    g_clear_error(&error);
    return std::unexpected(std::move(text));
  }

  // This start ends without a window, with status 0.
  [[noreturn]] static void end() {
    std::fflush(nullptr);
    std::_Exit(0);
  }

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
                      GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<SingleInstance*>(data);
    if (std::string_view(method) != "Hand") {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", "unknown method");
      return;
    }
    GVariantIter* iter = nullptr;
    const gchar* cwd = nullptr;
    g_variant_get(parameters, "(as&s)", &iter, &cwd);
    std::vector<std::string> args;
    const gchar* arg = nullptr;
    while (g_variant_iter_loop(iter, "&s", &arg)) args.emplace_back(arg);
    g_variant_iter_free(iter);
    std::string folder = cwd ? cwd : "";
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (self->on_second_start_) self->on_second_start_(*self->app_, std::move(args), std::move(folder));
  }

  std::string bus_name_;
  SecondStart on_second_start_;
  App* app_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  guint registration_ = 0;
};

}  // namespace

std::unique_ptr<Facility> make_single_instance(std::string bus_name, SecondStart on_second_start) {
  return std::make_unique<SingleInstance>(std::move(bus_name), std::move(on_second_start));
}

}  // namespace shell
