#include "shell/file_slice_stream.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include <gio/gio.h>

#include "common/handover.hpp"
#include "common/os_error.hpp"

namespace {

// How much of the file one worker-thread read takes. WebKit asks for 8 KiB at a time: those
// come out of this buffer on the caller's thread, so a thread runs once per block, not per ask.
constexpr gsize kBlockBytes = 1024 * 1024;

struct PellucorFileSlice {
  GInputStream parent;
  int fd;
  guint64 next;  // file offset of the next byte to read from the file
  guint64 end;   // file offset past the last byte served
  // Read from the file but not yet handed out: block[taken, filled).
  char* block;
  gsize filled;
  gsize taken;
};

struct PellucorFileSliceClass {
  GInputStreamClass parent_class;
};

GType pellucor_file_slice_get_type();

G_DEFINE_TYPE(PellucorFileSlice, pellucor_file_slice, G_TYPE_INPUT_STREAM)

PellucorFileSlice* as_slice(gpointer object) {
  return G_TYPE_CHECK_INSTANCE_CAST(object, pellucor_file_slice_get_type(), PellucorFileSlice);
}

void close_fd(PellucorFileSlice* self) {
  if (self->fd >= 0) ::close(self->fd);
  self->fd = -1;
}

bool has_buffered(const PellucorFileSlice* self) { return self->taken < self->filled || self->next == self->end; }

// Reads the next block of the slice from the file (blocking: only where waiting is allowed).
bool fill(PellucorFileSlice* self, GError** error) {
  gsize want = static_cast<gsize>(std::min<guint64>(kBlockBytes, self->end - self->next));
  gsize got = 0;
  while (got < want) {
    ssize_t n = ::pread(self->fd, self->block + got, want - got, static_cast<off_t>(self->next + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int code = errno;
      g_set_error(error, G_IO_ERROR, g_io_error_from_errno(code), "reading the file failed: %s", common::os_error(code).c_str());
      return false;
    }
    if (n == 0) {
      g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_FAILED, "the file ended before its served bytes");
      return false;
    }
    got += static_cast<gsize>(n);
  }
  self->next += got;
  self->filled = got;
  self->taken = 0;
  return true;
}

// Hands out buffered bytes; 0 at the end of the slice.
gssize take(PellucorFileSlice* self, void* buffer, gsize count) {
  gsize n = std::min(count, self->filled - self->taken);
  std::memcpy(buffer, self->block + self->taken, n);
  self->taken += n;
  return static_cast<gssize>(n);
}

// Every use of the stream is handed on to the thread that uses it next, or finalizes it: the
// last reference may be dropped on any thread (a finished read's task holds one), and GLib's
// counting orders that where the thread sanitizer cannot see it.
gssize slice_read(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable, GError** error) {
  PellucorFileSlice* self = as_slice(stream);
  common::taking_over(self);
  gssize n = -1;
  if (!g_cancellable_set_error_if_cancelled(cancellable, error) && (has_buffered(self) || fill(self, error)))
    n = take(self, buffer, count);
  common::handing_over(self);
  return n;
}

struct Ask {
  void* buffer;
  gsize count;
};

void fill_in_thread(GTask* task, gpointer source, gpointer data, GCancellable* cancellable) {
  PellucorFileSlice* self = as_slice(source);
  common::taking_over(self);  // the ask
  auto* ask = static_cast<Ask*>(data);
  GError* error = nullptr;
  gssize n = slice_read(G_INPUT_STREAM(self), ask->buffer, ask->count, cancellable, &error);
  if (n < 0) g_task_return_error(task, error);
  else g_task_return_int(task, n);
}

// Bytes already read answer on the caller's thread; otherwise a worker thread of GIO reads the
// next block. GInputStream allows one read at a time, so the two never meet on the buffer.
void slice_read_async(GInputStream* stream, void* buffer, gsize count, int priority, GCancellable* cancellable,
                      GAsyncReadyCallback callback, gpointer data) {
  PellucorFileSlice* self = as_slice(stream);
  common::taking_over(self);
  GTask* task = g_task_new(stream, cancellable, callback, data);
  g_task_set_priority(task, priority);
  if (has_buffered(self)) {
    const gssize n = take(self, buffer, count);
    common::handing_over(self);
    g_task_return_int(task, n);
  } else {
    g_task_set_task_data(task, new Ask{buffer, count}, [](gpointer ask) { delete static_cast<Ask*>(ask); });
    common::handing_over(self);  // after the ask too: the worker reads both
    g_task_run_in_thread(task, fill_in_thread);
  }
  g_object_unref(task);
}

gssize slice_read_finish(GInputStream* stream, GAsyncResult* result, GError** error) {
  common::taking_over(as_slice(stream));  // the worker's bytes in the caller's buffer
  return g_task_propagate_int(G_TASK(result), error);
}

gboolean slice_close(GInputStream* stream, GCancellable*, GError**) {
  PellucorFileSlice* self = as_slice(stream);
  common::taking_over(self);
  close_fd(self);
  common::handing_over(self);
  return TRUE;
}

void slice_finalize(GObject* object) {
  PellucorFileSlice* self = as_slice(object);
  common::taking_over(self);
  close_fd(self);
  g_free(self->block);
  G_OBJECT_CLASS(pellucor_file_slice_parent_class)->finalize(object);
}

void pellucor_file_slice_class_init(PellucorFileSliceClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = slice_finalize;
  GInputStreamClass* stream = G_INPUT_STREAM_CLASS(klass);
  stream->read_fn = slice_read;
  stream->read_async = slice_read_async;
  stream->read_finish = slice_read_finish;
  stream->close_fn = slice_close;
}

void pellucor_file_slice_init(PellucorFileSlice* self) {
  self->fd = -1;
  self->next = 0;
  self->end = 0;
  self->block = static_cast<char*>(g_malloc(kBlockBytes));
  self->filled = 0;
  self->taken = 0;
}

}  // namespace

namespace shell {

GInputStream* file_slice_stream_new(common::OwnedFd fd, std::uint64_t offset, std::uint64_t length) {
  PellucorFileSlice* self = as_slice(g_object_new(pellucor_file_slice_get_type(), nullptr));
  self->fd = fd.release();
  self->next = offset;
  self->end = offset + length;
  return G_INPUT_STREAM(self);
}

}  // namespace shell
