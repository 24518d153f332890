#pragma once
// The life watch of a freshly loaded bundle: when it neither confirms nor gives a sign of life
// for the life limit (45 s), it is abandoned and the window goes back to the fall-back.

#include <string>

#include "shell/app.hpp"

namespace bundle {

// Starts the watch of bundle `id` as a task of the run time and returns at once. It follows
// the BundleManager registered in `app` and ends as soon as `id` is no longer the unconfirmed
// current bundle.
void watch(shell::App& app, std::string id);

// Reloads the page of the window "main", when there is one. From any thread.
void reload(shell::App& app);

}  // namespace bundle
