#pragma once
// The invoke channel: every command a page sends passes the permission check first, before its
// arguments are read, then goes to the host's dispatcher or to a facility.

#include "shell/acl.hpp"
#include "shell/app.hpp"

namespace shell {

// Sends a command that passed the permission check (`decision`) on, with its arguments read.
void route_invoke(App& app, const InvokeHandler& handler, Invoke&& invoke, const Decision& decision, WebKitWebView* view);

// Lets WebKitWebDriver drive this application (tests only, PELLUCOR_WEBDRIVER=1).
void enable_automation(App& app);

}  // namespace shell
