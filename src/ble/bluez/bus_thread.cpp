/*
 * Runs queued work on one detached thread with its own GLib main loop. on_bus_thread() wraps each
 * function in a one-shot source and attaches it to that thread's context, which the first call
 * creates.
 */
#include "ble/bluez/bus_thread.hpp"

#include <thread>

#include <glib.h>

#include "common/handover.hpp"
#include "runtime/thread_name.hpp"

namespace ble::bluez {

namespace {

GMainContext* bus_context() {
  // Started once and never stopped, like the run time: connections live as long as the process.
  static GMainContext* context = [] {
    // Initialising a local static is thread-safe, so simultaneous first callers still get one
    // context and one thread.
    GMainContext* created = g_main_context_new();
    std::thread([created] {
      runtime::set_thread_name("ble-bus");
      // GIO delivers the results of asynchronous calls to the thread-default context of the thread
      // that started them, so without this they would go to the global default context.
      g_main_context_push_thread_default(created);
      GMainLoop* loop = g_main_loop_new(created, FALSE);
      g_main_loop_run(loop);
    }).detach();
    // The loop may not be running yet; sources attached before it starts simply wait in the
    // context.
    return created;
  }();
  return context;
}

}  // namespace

void on_bus_thread(std::function<void()> work) {
  auto* job = new std::function<void()>(std::move(work));
  common::handing_over(job);
  // A source is attached even when the caller is already on the BlueZ thread;
  // g_main_context_invoke could run the work inside the call.
  GSource* source = g_idle_source_new();
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        common::taking_over(data);
        (*static_cast<std::function<void()>*>(data))();
        // Removing the source after one run also triggers the destroy callback below, which
        // deletes the job.
        return G_SOURCE_REMOVE;
      },
      job, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source, bus_context());
  // The context holds its own reference from the attach on.
  g_source_unref(source);
}

}  // namespace ble::bluez
