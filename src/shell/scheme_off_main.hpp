#pragma once
// Requests of a scheme whose answers take a while to build (pages that carry the page global)
// are answered on worker threads, a few at once, so a burst of them neither stalls the window
// nor takes a thread each; WebKit gets each answer on the main thread, where its calls are made.

#include "shell/scheme.hpp"

typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

namespace shell {

class App;

// At most so many such requests are answered at once; the others wait their turn holding no
// thread.
inline constexpr std::size_t kSchemeAnswersAtOnce = 4;

// Called on the main thread. `app` and `handler` live as long as the process.
void answer_off_main(App& app, WebKitURISchemeRequest* request, const SchemeHandler& handler);

}  // namespace shell
