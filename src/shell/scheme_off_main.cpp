#include "shell/scheme_off_main.hpp"

#include <webkit2/webkit2.h>

#include "runtime/runtime.hpp"
#include "runtime/turns.hpp"
#include "shell/app.hpp"
#include "shell/webkit_scheme.hpp"

namespace shell {

namespace {

runtime::Turns& turns() {
  // Lives as long as the process, like the tasks that wait on it.
  static auto* turns = new runtime::Turns(kSchemeAnswersAtOnce);
  return *turns;
}

RUNTIME_FRAME_WARNING_OFF
runtime::Task<void> answer(App& app, WebKitURISchemeRequest* request, const SchemeHandler& handler,
                           SchemeRequest head) {
  auto turn = co_await turns().wait_turn();
  // Named, not temporaries of the co_await expression: GCC 12 may destroy those twice.
  std::string word = "the answer to " + head.uri;
  std::function<std::expected<SchemeResponse, std::string>()> work = [&handler, &head] { return handler(head); };
  auto built = co_await runtime::spawn_blocking<SchemeResponse>(std::move(word), std::move(work));
  auto response =
      std::make_shared<SchemeResponse>(built ? std::move(*built) : SchemeResponse::text(500, built.error()));
  app.run_on_main([request, response] {
    finish_request(request, std::move(*response));
    g_object_unref(request);
  });
}
RUNTIME_FRAME_WARNING_ON

}  // namespace

void answer_off_main(App& app, WebKitURISchemeRequest* request, const SchemeHandler& handler) {
  g_object_ref(request);
  runtime::spawn(answer(app, request, handler, read_request(request)));
}

}  // namespace shell
