#pragma once
// General sound sources: a stretch of silence, and several sources played one after another.

#include <cstdint>
#include <memory>
#include <vector>

#include "sstv_modem/audio_source.hpp"

namespace sstv_modem {

class Silence final : public AudioSource {
 public:
  explicit Silence(std::int64_t samples) : remaining_(samples) {}
  std::optional<std::size_t> read(std::span<float> buffer) override;

 private:
  std::int64_t remaining_;
};

// Plays its sources in order; one read never mixes two of them.
class SoundSequence final : public AudioSource {
 public:
  explicit SoundSequence(std::vector<std::unique_ptr<AudioSource>> sources) : sources_(std::move(sources)) {}
  std::optional<std::size_t> read(std::span<float> buffer) override;

 private:
  std::vector<std::unique_ptr<AudioSource>> sources_;
  std::size_t current_ = 0;
};

}  // namespace sstv_modem
