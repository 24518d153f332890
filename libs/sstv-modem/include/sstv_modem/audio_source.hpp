#pragma once
// A pull source of mono 32-bit float samples: whoever plays a sound asks it for the next
// block. Sources are owned by their player and used by one thread at a time.

#include <cstddef>
#include <optional>
#include <span>

namespace sstv_modem {

class AudioSource {
 public:
  virtual ~AudioSource() = default;
  // Writes up to buffer.size() samples at the start of `buffer` and gives their count, or
  // nothing when the source has ended for good. A source that has not ended answers 0 for
  // an empty buffer.
  virtual std::optional<std::size_t> read(std::span<float> buffer) = 0;
};

}  // namespace sstv_modem
