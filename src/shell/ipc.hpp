#pragma once
// The invoke channel: every command a page sends passes the permission check first, then goes
// to the host's dispatcher or to a facility.

#include "shell/app.hpp"

namespace shell {

void route_invoke(App& app, const InvokeHandler& handler, Invoke&& invoke, WebKitWebView* view);

// Lets WebKitWebDriver drive this application (tests only, PELLUCOR_WEBDRIVER=1).
void enable_automation(App& app);

}  // namespace shell
