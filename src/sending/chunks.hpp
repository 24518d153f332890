#pragma once
// A sound source turned into the blocks a player or transmit controller takes.

#include <cstdint>
#include <functional>
#include <memory>

#include "afsk_modem/transmit_io.hpp"
#include "sstv_modem/audio_source.hpp"

namespace sending {

// A tenth of a second, at least one sample.
std::size_t block_size(std::uint32_t rate);

// Each block is `size` samples read from `sound`, fewer at its end; nothing once it has ended.
// `after` runs after every block read (to publish progress).
afsk_modem::ChunkSource stretches(std::shared_ptr<sstv_modem::AudioSource> sound, std::size_t size,
                                  std::function<void()> after = {});

}  // namespace sending
