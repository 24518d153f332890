#pragma once
// The invoke channel: every command a page sends passes the permission check first, before its
// arguments are read, then goes to the host's dispatcher or to a facility.

#include <functional>

#include "shell/acl.hpp"
#include "shell/app.hpp"

namespace shell {

// Takes in a command that passed the permission check (`decision`), its body read: reads its
// arguments, on whichever thread calls it, and gives what carries it on, on the main thread with
// the view it came from (none when the page has gone meanwhile). A refusal is carried on as well,
// in its turn.
std::move_only_function<void(WebKitWebView*)> take_in_invoke(App& app, const InvokeHandler& handler, Invoke&& invoke,
                                                             const Decision& decision);

// Lets WebKitWebDriver drive this application (tests only, PELLUCOR_WEBDRIVER=1).
void enable_automation(App& app);

}  // namespace shell
