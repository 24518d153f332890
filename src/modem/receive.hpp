#pragma once
// A modem's receive thread: every block the sound input queues goes to a running capture and
// through the demodulator bank; new frames go to the page as KISS frames, with the notes the
// block brings. It ends when the sound input is closed.

#include <cstdint>
#include <memory>
#include <span>

#include "common/channel.hpp"
#include "modem/audio/audio_host.hpp"
#include "modem/audio/audio_link.hpp"
#include "modem/manager.hpp"
#include "modem/sink.hpp"

namespace modem {

// One block through the capture and the bank; its notes and frames to the sink.
void receive_block(ModemHandle& handle, std::span<const float> block, const Sink& sink, std::uint32_t id);

// The body of the thread "modem-{id}": every block, and a note when blocks were lost. The time
// the input lets pass without samples, on the clock of `sound`, moves the receiver's clock on.
void receive_loop(common::Receiver<audio::SampleBlock> samples, std::shared_ptr<ModemHandle> handle, Sink sink,
                  std::uint32_t id, std::shared_ptr<audio::AudioHost> sound);

}  // namespace modem
