/*
 * Turns a permitted command into a callable for the main thread, and separately connects WebKit's
 * automation to the application's windows. take_in_invoke does the work that needs no view: it
 * picks the host's handler or a facility and parses a facility's arguments. The callable it
 * returns then runs the command, or rejects it through the call's Reply. Failures found early are
 * also returned as callables, so a refusal is answered only when its callable is run.
 */
#include "shell/ipc.hpp"

#include <fmt/format.h>
#include <webkit2/webkit2.h>

#include "bounded_json/bounded_json.hpp"
#include "common/call_bytes.hpp"
#include "common/invalid_arg.hpp"
#include "shell/command_body.hpp"
#include "shell/facilities/facilities.hpp"

namespace shell {

std::move_only_function<void(WebKitWebView*)> take_in_invoke(App& app, const InvokeHandler& handler, Invoke&& invoke,
                                                             const Decision& decision) {
  // Copied before `invoke` is moved into the handler, so a refusal can still answer.
  Reply reply = invoke.reply;
  auto refuse = [reply](std::string text) {
    return [reply, text = std::move(text)](WebKitWebView*) { reply.reject(text); };
  };
  if (decision.host_command) {
    std::string name = invoke.name;
    // An empty handler and a handler that returns nothing both end as "not found"; the name was
    // copied above because `invoke` is gone by then.
    std::optional<CallGo> go = handler ? handler(app, std::move(invoke)) : std::nullopt;
    if (!go) return refuse(fmt::format("Command {} not found", name));
    return [go = std::move(*go)](WebKitWebView*) mutable { go(); };
  }
  Facility* facility = app.facility(decision.facility);
  if (!facility) return refuse(fmt::format("plugin {} not found", decision.facility));
  FacilityCall call;
  call.command = decision.command;
  // Read within the nesting bound, so whatever a facility copies or sends on is shallow enough
  // for any thread, and within the calls' budget; text that is no JSON at all counts as no
  // arguments.
  if (!invoke.raw) {
    auto parsed = bounded_json::parse(invoke.body, {.take = std::move(invoke.hold_built)});
    // Swapping with an empty string frees the text now; clear() could keep its memory until the
    // call ends.
    std::string().swap(invoke.body);
    if (!parsed) {
      switch (parsed.error().kind) {
        case bounded_json::Fault::Kind::TooDeep:
        case bounded_json::Fault::Kind::TooLarge:
          return refuse(
              invalid_args(decision.facility, decision.command, common::arguments_past_bound(parsed.error())));
        case bounded_json::Fault::Kind::NoRoom:
          return refuse(arguments_over_budget(invoke.name, common::call_bytes().limit()));
        // Any other fault leaves call.args null, which becomes an empty object below.
        default: break;
      }
    } else {
      call.args = std::move(*parsed);
    }
  }
  // Raw bytes, text that is not JSON and a literal `null` all arrive here as null and become {}. A
  // body such as `[1]` is valid JSON of another kind and is refused on the next line.
  if (call.args.is_null()) call.args = nlohmann::json::object();
  if (!call.args.is_object()) return refuse(invalid_args(decision.facility, decision.command, "expected an object"));
  call.scope = decision.scope;
  call.label = invoke.label;
  call.reply = reply;
  // `app` is held by reference and the facility by pointer, so both must outlive this callable.
  // The decision and the name are copies, kept for the error texts.
  return [&app, facility, decision, name = invoke.name, call = std::move(call)](WebKitWebView* view) mutable {
    call.view = view;
    // Facilities refuse a member of the wrong type themselves; should one still reach a typed
    // accessor of the JSON library, which throws, that is the page's mistake, never the end of
    // the host.
    try {
      if (!facility->handle(app, call)) call.reply.reject(fmt::format("Command {} not found", name));
    } catch (const nlohmann::json::exception& e) {
      // If the facility had already answered before it threw, the shared Reply ignores this
      // rejection.
      call.reply.reject(invalid_args(decision.facility, decision.command, e.what()));
    }
  };
}

// Must run on an App that outlives its web context's signals, since the handlers keep its bare
// address. The driver's request for a view is met with a window that already exists, not a new
// one.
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
                                        // The window labelled "main" is preferred, then the first
                                        // of the list; with no window the driver gets no view.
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
