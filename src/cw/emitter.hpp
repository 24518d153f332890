#pragma once
// The CW emitter: events to the whole application, each "cw-note" also on standard error after
// "cw: ". Callable from any thread.

#include "common/emitter.hpp"

namespace shell {
class App;
}

namespace cw {

common::Emitter window(shell::App& app);

}  // namespace cw
