#pragma once
// Starting a modem: the keying device first (opened and unkeyed, so that a keying fault leaves
// the sound devices alone), then the sound devices on their audio link, the demodulator bank,
// the keyer and the transmit controller; then it is registered, announced and given its
// receive thread.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "modem/manager.hpp"
#include "modem/sink.hpp"
#include "modem/start_options.hpp"

namespace modem {

// `generation` is the registry's page generation when the command arrived: a start that
// outlives a page load fails with "the window loaded another page while the modem was
// starting". Blocks for up to 15 s while the sound devices open.
std::expected<Started, std::string> start(std::shared_ptr<ModemManager> registry, StartOptions options, Sink sink,
                                          std::uint64_t generation);

}  // namespace modem
