#include "shell/ipc.hpp"

#include <fmt/format.h>
#include <webkit2/webkit2.h>

#include "bounded_json/bounded_json.hpp"
#include "common/invalid_arg.hpp"
#include "shell/facilities/facilities.hpp"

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
  // Read within the nesting bound, so whatever a facility copies or sends on is shallow enough
  // for any thread; text that is no JSON at all counts as no arguments.
  if (!invoke.raw) {
    auto parsed = bounded_json::parse(invoke.body);
    if (!parsed && parsed.error().kind == bounded_json::Fault::Kind::TooDeep) {
      reply.reject(invalid_args(decision.facility, decision.command, common::arguments_too_deep()));
      return;
    }
    if (parsed) call.args = std::move(*parsed);
  }
  if (call.args.is_null()) call.args = nlohmann::json::object();
  if (!call.args.is_object()) {
    reply.reject(invalid_args(decision.facility, decision.command, "expected an object"));
    return;
  }
  call.scope = decision.scope;
  call.label = invoke.label;
  call.view = view;
  call.reply = reply;
  // Facilities refuse a member of the wrong type themselves; should one still reach a typed
  // accessor of the JSON library, which throws, that is the page's mistake, never the end of
  // the host.
  try {
    if (!facility->handle(app, call)) reply.reject(fmt::format("Command {} not found", invoke.name));
  } catch (const nlohmann::json::exception& e) {
    reply.reject(invalid_args(decision.facility, decision.command, e.what()));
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
