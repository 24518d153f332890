#pragma once
// Downloads of the page: WebKit would save any of them, from any frame, straight into the
// home folder. Only a download the app's own page started is kept, in the user's Downloads
// folder under a new plain name; every other one is refused. One line on standard error tells
// of each download kept or refused, naming only its address's scheme and host and the kept
// file's name.

typedef struct _WebKitWebContext WebKitWebContext;

namespace external {

// Takes over the downloads of every web view of `context` (main thread).
void guard_downloads(WebKitWebContext* context);

}  // namespace external
