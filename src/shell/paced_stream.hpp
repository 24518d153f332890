#pragma once
// The body streams of the answers to a page's scheme requests, paced by the page's ReadPacer
// (shell/read_pacer.hpp): the host holds at most kUntakenBytes that the page has not yet taken.

typedef struct _GInputStream GInputStream;
typedef struct _WebKitWebView WebKitWebView;

namespace shell {

// `inner`, read through the pacer of `view`'s page. Only asynchronous reads are paced, as WebKit
// reads a scheme's answer. (transfer full; takes `inner`)
GInputStream* paced_stream_new(GInputStream* inner, WebKitWebView* view);

}  // namespace shell
