#pragma once
// How a family of work (SSTV, CW) sends its events to the page: one shared function, callable
// from any thread, whose notes are also written to standard error.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace common {

using Emit = std::function<void(std::string_view event, const nlohmann::json& payload)>;
using Emitter = std::shared_ptr<const Emit>;

// Sends through `send`; the event "{family}-note" first goes to standard error as one line,
// "{family}: " and the payload's `text` (nothing when it has no text).
Emitter family_emitter(std::string family, Emit send);

}  // namespace common
