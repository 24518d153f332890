#pragma once
// The life watch of a freshly loaded bundle: when it neither confirms nor gives a sign of life
// for the life limit (45 s), it is abandoned and the window goes back to the fall-back.

#include <string>

#include "shell/app.hpp"

namespace bundle {

// Starts the watch of bundle `id` on the run time's blocking pool and returns at once. It
// follows the BundleManager registered in `app` and ends as soon as `id` is no longer the
// unconfirmed current bundle, or when the watches of `app` are stopped.
void watch(shell::App& app, std::string id);

// Stops every life watch of `app` and waits for each to end, so none reads the application or
// its bundle manager once this returns; later watch() calls start nothing. Never from a watch.
void stop_watches(shell::App& app);

// Reloads the page of the window "main", when there is one. From any thread.
void reload(shell::App& app);

}  // namespace bundle
