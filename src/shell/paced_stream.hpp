#pragma once
// The body streams of the answers to a page's scheme requests, paced by the page's ReadPacer
// (shell/read_pacer.hpp): the host holds at most kUntakenBytes that the page has not yet taken.

#include <cstdint>

typedef struct _GInputStream GInputStream;
typedef struct _WebKitWebView WebKitWebView;

namespace shell {

// `inner`, read through the pacer of `view`'s page, as a small answer when its `length` (-1:
// unknown) is at most kSmallAnswerBytes. Only asynchronous reads are paced, as WebKit reads a
// scheme's answer. (transfer full; takes `inner`)
GInputStream* paced_stream_new(GInputStream* inner, WebKitWebView* view, std::int64_t length);

}  // namespace shell
