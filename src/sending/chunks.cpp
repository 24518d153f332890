/*
 * Adapts a pull-style sound source to a callable that fills one block per call, looping over short
 * reads until the block is full or the sound ends.
 */
#include "sending/chunks.hpp"

#include <vector>

namespace sending {

// 11025 gives 1102; a rate below 10 would divide to 0 and is lifted to 1.
std::size_t block_size(std::uint32_t rate) { return std::max<std::size_t>(rate / 10, 1); }

afsk_modem::ChunkSource stretches(std::shared_ptr<sstv_modem::AudioSource> sound, std::size_t size,
                                  std::function<void()> after) {
  return [sound = std::move(sound), size, after = std::move(after)]() -> std::optional<std::vector<float>> {
    if (size == 0) return std::nullopt;
    std::vector<float> block(size, 0.0f);
    std::size_t filled = 0;
    while (filled < size) {
      auto n = sound->read(std::span<float>(block).subspan(filled));
      if (!n) break;
      filled += *n;
    }
    // Also runs on the last call, which finds no samples.
    if (after) after();
    if (filled == 0) return std::nullopt;
    block.resize(filled);
    return block;
  };
}

}  // namespace sending
