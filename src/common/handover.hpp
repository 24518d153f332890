#pragma once
// Work handed to another thread through GLib's main-loop queue, under locks of GLib's own that
// the thread sanitizer cannot see: in its builds these two tell it that the queue orders the
// hand-over. They do nothing in other builds.

#ifdef __SANITIZE_THREAD__
#include <sanitizer/tsan_interface.h>
#endif

namespace common {

inline void handing_over([[maybe_unused]] void* job) {
#ifdef __SANITIZE_THREAD__
  __tsan_release(job);
#endif
}

inline void taking_over([[maybe_unused]] void* job) {
#ifdef __SANITIZE_THREAD__
  __tsan_acquire(job);
#endif
}

}  // namespace common
