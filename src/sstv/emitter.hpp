#pragma once
// The SSTV emitter: events to the whole application, each "sstv-note" also on standard error
// after "sstv: ". Callable from any thread.

#include "common/emitter.hpp"

namespace shell {
class App;
}

namespace sstv {

common::Emitter window(shell::App& app);

}  // namespace sstv
