#include "shell/ipc.hpp"

#include <fmt/format.h>
#include <webkit2/webkit2.h>

namespace shell {

void route_invoke(App& app, const InvokeHandler& handler, Invoke&& invoke, const Decision& decision, WebKitWebView* view) {
  Reply reply = invoke.reply;
  if (decision.host_command) {
    std::string name = invoke.name;
    if (!handler || !handler(app, std::move(invoke))) reply.reject(fmt::format("Command {} not found", name));
    return;
  }
  Facility* facility = app.facility(decision.facility);
  if (!facility) {
    reply.reject(fmt::format("plugin {} not found", decision.facility));
    return;
  }
  FacilityCall call;
  call.command = decision.command;
  call.args = invoke.raw ? nlohmann::json::object() : nlohmann::json::parse(invoke.body, nullptr, false);
  if (call.args.is_discarded() || call.args.is_null()) call.args = nlohmann::json::object();
  if (!call.args.is_object()) {
    reply.reject(fmt::format("invalid args for command {}: expected an object", invoke.name));
    return;
  }
  call.scope = decision.scope;
  call.label = invoke.label;
  call.view = view;
  call.reply = reply;
  // Facilities read the page's arguments with the JSON library's typed accessors, which throw
  // on a member of another type: that is the page's mistake, never the end of the host.
  try {
    if (!facility->handle(app, call)) reply.reject(fmt::format("Command {} not found", invoke.name));
  } catch (const nlohmann::json::exception& e) {
    reply.reject(fmt::format("invalid args for command {}: {}", invoke.name, e.what()));
  }
}

void enable_automation(App& app) {
  WebKitWebContext* context = app.web_context();
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started",
                   G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
                     auto* app = static_cast<App*>(data);
                     WebKitApplicationInfo* info = webkit_application_info_new();
                     webkit_application_info_set_name(info, "pellucor");
                     webkit_automation_session_set_application_info(session, info);
                     webkit_application_info_unref(info);
                     g_signal_connect(session, "create-web-view",
                                      G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) -> WebKitWebView* {
                                        auto* app = static_cast<App*>(data);
                                        Window* main = app->window("main");
                                        if (!main) {
                                          auto windows = app->windows();
                                          main = windows.empty() ? nullptr : windows.front();
                                        }
                                        if (!main) return nullptr;
                                        // The driver ends its session by closing the view:
                                        // under automation that ends the program.
                                        g_signal_connect(main->web_view(), "close",
                                                         G_CALLBACK(+[](WebKitWebView*, gpointer app) {
                                                           static_cast<App*>(app)->exit(0);
                                                         }),
                                                         app);
                                        return main->web_view();
                                      }),
                                      app);
                   }),
                   &app);
}

}  // namespace shell
