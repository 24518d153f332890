/*
 * Sound sources read block by block: Silence gives a set number of zeros, and SoundSequence plays
 * its sources in turn.
 */
#include "sstv_modem/sound.hpp"

#include <algorithm>

namespace sstv_modem {

std::optional<std::size_t> Silence::read(std::span<float> buffer) {
  if (remaining_ <= 0) return std::nullopt;
  auto n = static_cast<std::size_t>(std::min<std::int64_t>(remaining_, static_cast<std::int64_t>(buffer.size())));
  std::fill_n(buffer.begin(), n, 0.0f);
  remaining_ -= static_cast<std::int64_t>(n);
  return n;
}

std::optional<std::size_t> SoundSequence::read(std::span<float> buffer) {
  // Moves on only when a source returns nothing, so a block may come back short where one source
  // ends, and the next read goes on from there.
  for (; current_ < sources_.size(); ++current_) {
    if (auto n = sources_[current_]->read(buffer)) return n;
  }
  return std::nullopt;
}

}  // namespace sstv_modem
