/*
 * Puts the desktop application together and runs it until the process ends. The configuration is
 * built first, on a thread of its own, because the asset provider and the builder both use it. One
 * bundle slot is shared by the setup hook and the asset provider, so both work on the same object.
 * Running goes through the event loop, then stops the runtime, flushes stdio and leaves without
 * destructors; a failed assembly ends the process instead.
 */
#include "core/assembly.hpp"

#include <pthread.h>

#include <cstdlib>
#include <optional>

#include <fmt/format.h>

#include "bundle/bundle_assets.hpp"
#include "bundle/slot.hpp"
#include "common/os_error.hpp"
#include "core/configuration.hpp"
#include "core/dispatcher.hpp"
#include "core/identity.hpp"
#include "core/order_groups.hpp"
#include "core/setup.hpp"
#include "fatal/fatal.hpp"
#include "shell/app.hpp"
#include "os/linux/autostart.hpp"
#include "runtime/runtime.hpp"
#include "shell/facilities/facilities.hpp"
#include "shell/facilities/start_at_sign_in.hpp"
#include "shell/termination.hpp"
#include "sstv/manager.hpp"
#include "sstv/scheme.hpp"

namespace core::own_dialogs {
// Without extern, a const at namespace scope would be local to this translation unit and would
// need its value here.
extern const std::string_view script;
}

namespace core {

namespace {

// The failure message below spells this size out as 8MiB, so the two change together.
constexpr std::size_t kConfigurationStack = 8 * 1024 * 1024;

// The configuration is built on a thread of its own with a large stack, and waited for.
shell::Config configuration_on_big_stack(std::string_view updater_key) {
  // The job lives on the caller's stack. That works because pthread_join returns only once the
  // thread has finished with it.
  struct Job {
    std::string_view updater_key;
    std::optional<shell::Config> config;
  } job{updater_key, std::nullopt};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kConfigurationStack);
  pthread_t thread;
  // pthread_create returns its error number instead of setting errno, so this result is what
  // os_error gets.
  int error = pthread_create(
      &thread, &attributes,
      [](void* data) -> void* {
        auto* job = static_cast<Job*>(data);
        job->config = build_configuration(job->updater_key);
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attributes);
  if (error != 0) fatal::end(fmt::format("unable to create thread with 8MiB stack: {}", common::os_error(error)));
  pthread_join(thread, nullptr);
  if (!job.config) fatal::end("the application configuration could not be built");
  return std::move(*job.config);
}

}  // namespace

std::expected<std::unique_ptr<shell::App>, std::string> assemble(std::vector<std::string> args,
                                                                 std::string_view updater_key) {
  auto slot = std::make_shared<bundle::Slot>();
  shell::Config config = configuration_on_big_stack(updater_key);

  shell::Builder builder;
  builder.facility(shell::make_single_instance(std::string(kSingleInstanceBusName),
                                               [](shell::App& app, std::vector<std::string> second_args, std::string) {
                                                 on_second_start(app, second_args);
                                               }))
      .facility(shell::make_notification_facility())
      .facility(shell::make_script_facility("updater", {}))
      .facility(std::make_unique<shell::StartAtSignIn>(os::linux::autostart::exec_line))
      .facility(shell::make_opener_facility())
      .facility(shell::make_script_facility("own-dialogs", {own_dialogs::script}))
      .facility(shell::make_dialog_facility())
      .facility(shell::make_event_facility())
      .facility(shell::make_app_facility())
      .facility(shell::make_window_facility())
      .facility(shell::make_webview_facility());
  for (const char* name : {"image", "menu", "path", "resources", "tray"}) builder.facility(shell::make_unavailable_facility(name));
  builder.uri_scheme("sstv", [](shell::App& app, const shell::SchemeRequest& request) {
    // Looked up anew for each request, as the manager may not be registered; serve then gets a
    // null folder.
    auto sstv = app.state<sstv::SstvManager>();
    return sstv::serve(sstv ? &sstv->data_folder() : nullptr, request);
  });
  builder.setup([slot](shell::App& app) { return setup(app, slot); }).invoke_handler(take_in, order_group);
  // Reads config.assets before config is moved into build below; in the other order it would read
  // a moved-from object.
  auto assets = std::make_shared<bundle::BundleAssets>(slot, config.assets);
  assets->setup();
  builder.assets(assets);
  return builder.build(std::move(config), std::move(args));
}

void run(std::vector<std::string> args, std::string_view updater_key) {
  auto app = assemble(std::move(args), updater_key);
  if (!app) fatal::end(fmt::format("error while running the Pellucor desktop application: {}", app.error()));
  // A termination signal ends the program as Quit does; one that came during the start, at once
  // (the setup hook stops at its next step, or does not run at all).
  shell::on_termination_signals([running = app->get()] { running->exit(0); });
  int code = (*app)->run();
  runtime::stop_at_quit();
  std::fflush(nullptr);
  // _Exit runs no atexit handlers or static destructors and need not flush stdio, hence the flush
  // just before. The application is not destroyed either, so the pointer held by the signal
  // callback stays valid to the end.
  std::_Exit(code);
}

}  // namespace core
