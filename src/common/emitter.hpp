#pragma once
// How a family of work (SSTV, CW) sends its events to the page: one shared function, callable
// from any thread, whose notes are also written to standard error.

#include <memory>
#include <string>

#include "common/event_sink.hpp"

namespace common {

using Emitter = std::shared_ptr<const EventSink>;

// Sends through `send`; the event "{family}-note" first goes to standard error as one line,
// "{family}: " and the payload's `text` (nothing when it has no text).
Emitter family_emitter(std::string family, EventSink send);

}  // namespace common
