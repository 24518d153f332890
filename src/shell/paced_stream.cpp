#include "shell/paced_stream.hpp"

#include <algorithm>
#include <memory>

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include "shell/read_pacer.hpp"

namespace shell {
namespace {

// The round trip: a message to the page's web process extension, which the page cannot see and
// this host does not have, so the web process answers "not handled". WebKit sends it on the
// connection that carries the answers' data, and the web process handles it in turn, after every
// message sent before it. (A script would do the same, but WebKit holds the host's scripts back
// while a WebDriver script waits for the page.)
constexpr const char* kRoundTrip = "pellucor-pacing";

// A round trip that has not come back by then counts as answered, so no read waits for ever on
// a web process that cannot answer: one waiting for a synchronous load of these very answers.
// Long enough that a web process slowed down by a loaded machine, which answers within seconds,
// keeps the limit.
constexpr guint kLongestRoundTripMs = 15000;

constexpr const char* kPacerKey = "pellucor-read-pacer";

// The pacer of one page, kept with its web view; the streams and round trips under way keep it
// as long as they need it.
class PagePacer : public std::enable_shared_from_this<PagePacer> {
 public:
  explicit PagePacer(WebKitWebView* view)
      : pacer(kUntakenBytes, kSmallAnswerRoom,
              [this](std::function<void()> answered) { round_trip(std::move(answered)); }) {
    g_weak_ref_init(&view_, view);
  }
  ~PagePacer() { g_weak_ref_clear(&view_); }
  PagePacer(const PagePacer&) = delete;
  PagePacer& operator=(const PagePacer&) = delete;

  ReadPacer pacer;

 private:
  struct Trip {
    std::shared_ptr<PagePacer> owner;
    std::function<void()> answered;
    guint timeout = 0;
    int holders = 2;  // the answer and the time limit
  };

  // Runs `answered` once, at the first of the answer and the time limit.
  static void arrive(Trip* trip) {
    if (trip->answered) {
      auto answered = std::move(trip->answered);
      trip->answered = nullptr;
      if (trip->timeout) {
        g_source_remove(trip->timeout);
        trip->timeout = 0;
        --trip->holders;
      }
      answered();
    }
    if (--trip->holders == 0) delete trip;
  }

  void round_trip(std::function<void()> answered) {
    auto* trip = new Trip{shared_from_this(), std::move(answered)};
    trip->timeout = g_timeout_add(
        kLongestRoundTripMs,
        [](gpointer data) -> gboolean {
          auto* trip = static_cast<Trip*>(data);
          trip->timeout = 0;
          arrive(trip);
          return G_SOURCE_REMOVE;
        },
        trip);
    auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(&view_));
    if (!view) {
      // No page to wait for: its loads are being stopped.
      g_idle_add(
          [](gpointer data) -> gboolean {
            arrive(static_cast<Trip*>(data));
            return G_SOURCE_REMOVE;
          },
          trip);
      return;
    }
    webkit_web_view_send_message_to_page(
        view, webkit_user_message_new(kRoundTrip, nullptr), nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          // It always fails ("not handled"); so does a page that went or a web process that
          // ended, which answers as well.
          GError* error = nullptr;
          if (WebKitUserMessage* reply =
                  webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, &error))
            g_object_unref(reply);
          g_clear_error(&error);
          arrive(static_cast<Trip*>(data));
        },
        trip);
    g_object_unref(view);
  }

  GWeakRef view_;
};

std::shared_ptr<PagePacer> pacer_of(WebKitWebView* view) {
  auto* kept = static_cast<std::shared_ptr<PagePacer>*>(g_object_get_data(G_OBJECT(view), kPacerKey));
  if (!kept) {
    kept = new std::shared_ptr<PagePacer>(std::make_shared<PagePacer>(view));
    g_object_set_data_full(G_OBJECT(view), kPacerKey, kept,
                           [](gpointer p) { delete static_cast<std::shared_ptr<PagePacer>*>(p); });
  }
  return *kept;
}

struct PellucorPacedStream {
  GFilterInputStream parent;
  std::shared_ptr<PagePacer>* pacer;
  bool small;
};

struct PellucorPacedStreamClass {
  GFilterInputStreamClass parent_class;
};

GType pellucor_paced_stream_get_type();

G_DEFINE_TYPE(PellucorPacedStream, pellucor_paced_stream, G_TYPE_FILTER_INPUT_STREAM)

PellucorPacedStream* as_paced(gpointer object) {
  return G_TYPE_CHECK_INSTANCE_CAST(object, pellucor_paced_stream_get_type(), PellucorPacedStream);
}

// One read: waiting for its turn (a cancel source watches it), then under way in the inner
// stream, then returned.
struct Read {
  std::shared_ptr<PagePacer> pacer;
  void* buffer;
  gsize count;
  int priority;
  ReadPacer::Ticket ticket = 0;
  GSource* cancel_watch = nullptr;
};

void drop_watch(Read* read) {
  if (!read->cancel_watch) return;
  g_source_destroy(read->cancel_watch);
  g_source_unref(read->cancel_watch);
  read->cancel_watch = nullptr;
}

void inner_done(GObject* source, GAsyncResult* result, gpointer data) {
  GTask* task = G_TASK(data);
  auto* read = static_cast<Read*>(g_task_get_task_data(task));
  GError* error = nullptr;
  const gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &error);
  read->pacer->pacer.done(read->count, n > 0 ? static_cast<std::uint64_t>(n) : 0);
  if (n < 0)
    g_task_return_error(task, error);
  else
    g_task_return_int(task, n);
  g_object_unref(task);
}

void start_inner(GTask* task) {
  auto* read = static_cast<Read*>(g_task_get_task_data(task));
  drop_watch(read);
  GInputStream* inner = g_filter_input_stream_get_base_stream(G_FILTER_INPUT_STREAM(g_task_get_source_object(task)));
  g_input_stream_read_async(inner, read->buffer, read->count, read->priority, g_task_get_cancellable(task), inner_done,
                            task);
}

void paced_read_async(GInputStream* stream, void* buffer, gsize count, int priority, GCancellable* cancellable,
                      GAsyncReadyCallback callback, gpointer data) {
  GTask* task = g_task_new(stream, cancellable, callback, data);
  g_task_set_priority(task, priority);
  PellucorPacedStream* self = as_paced(stream);
  auto* read =
      new Read{*self->pacer, buffer,
               static_cast<gsize>(std::min<std::uint64_t>(count, (*self->pacer)->pacer.largest_read())), priority};
  g_task_set_task_data(task, read, [](gpointer p) {
    drop_watch(static_cast<Read*>(p));
    delete static_cast<Read*>(p);
  });
  // The task's reference goes to the read under way, or to the cancel watch while it waits.
  read->ticket = read->pacer->pacer.ask(read->count, self->small, [task] { start_inner(task); });
  if (read->ticket == 0 || !cancellable) return;
  read->cancel_watch = g_cancellable_source_new(cancellable);
  g_source_set_callback(read->cancel_watch, G_SOURCE_FUNC(+[](GCancellable*, gpointer data) -> gboolean {
                          GTask* task = G_TASK(data);
                          auto* read = static_cast<Read*>(g_task_get_task_data(task));
                          if (read->pacer->pacer.withdraw(read->ticket)) {
                            g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_CANCELLED, "the read was cancelled");
                            drop_watch(read);  // destroys this source: its callback's last run
                            g_object_unref(task);
                          }
                          return G_SOURCE_REMOVE;
                        }),
                        task, nullptr);
  g_source_attach(read->cancel_watch, g_main_context_get_thread_default());
}

gssize paced_read_finish(GInputStream*, GAsyncResult* result, GError** error) {
  return g_task_propagate_int(G_TASK(result), error);
}

void paced_finalize(GObject* object) {
  delete as_paced(object)->pacer;
  G_OBJECT_CLASS(pellucor_paced_stream_parent_class)->finalize(object);
}

void pellucor_paced_stream_class_init(PellucorPacedStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = paced_finalize;
  GInputStreamClass* stream = G_INPUT_STREAM_CLASS(klass);
  stream->read_async = paced_read_async;
  stream->read_finish = paced_read_finish;
}

void pellucor_paced_stream_init(PellucorPacedStream* self) {
  self->pacer = nullptr;
  self->small = false;
}

}  // namespace

GInputStream* paced_stream_new(GInputStream* inner, WebKitWebView* view, std::int64_t length) {
  auto* self = as_paced(g_object_new(pellucor_paced_stream_get_type(), "base-stream", inner, nullptr));
  g_object_unref(inner);
  self->pacer = new std::shared_ptr<PagePacer>(pacer_of(view));
  self->small = length >= 0 && static_cast<std::uint64_t>(length) <= kSmallAnswerBytes;
  return G_INPUT_STREAM(self);
}

}  // namespace shell
