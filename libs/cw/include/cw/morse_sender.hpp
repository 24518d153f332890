#pragma once
// Turns a text into keyed Morse tones, pulled block by block like any other sound source.
// CW sending plays one for the page's text, and SSTV sending appends one after a picture as
// its identification.

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sstv_modem/audio_source.hpp"

namespace cw {

struct MorseElement {
  bool tone;       // false for a silence
  double seconds;
};

class MorseSender final : public sstv_modem::AudioSource {
 public:
  // The character speeds sent, in words per minute.
  static constexpr double kSlowestWpm = 5;
  static constexpr double kFastestWpm = 60;

  // `wpm` is the character speed (5 to 60), `spacing_wpm` the overall Farnsworth speed
  // (2 up to `wpm`). Characters without a code are skipped; "<SK>"-style brackets send a
  // prosign. Errors: "WPM {}", "spacing WPM {} against {}".
  static std::expected<MorseSender, std::string> with_spacing(std::string_view text, double wpm,
                                                               double spacing_wpm, double pitch_hz,
                                                               double rate);

  // Sets the hold tone's amplitude as a share of the tone level, in [0, 1]; otherwise fails
  // with "hold share {}" and the sender is released.
  std::expected<MorseSender, std::string> hold_share(double share) &&;

  // With the hold set, silences carry a quiet 2900 Hz tone that keeps a transmitter keyed.
  void set_hold(bool hold) { hold_ = hold; }
  bool hold() const { return hold_; }

  // Samples in [-0.7, 0.7]; nothing once every element has been played.
  std::optional<std::size_t> read(std::span<float> buffer) override;

  // Length of the whole sound.
  double seconds() const { return seconds_; }
  // The text position (UTF-16 code units) reached so far, for progress reports while playing.
  std::shared_ptr<const std::atomic<std::uint64_t>> position() const { return position_; }
  // Length of the text in UTF-16 code units.
  std::uint64_t length() const { return length_; }

  std::span<const MorseElement> elements() const { return elements_; }
  // Text position of each element.
  std::span<const std::uint64_t> positions() const { return positions_; }

  static constexpr double kLevel = 0.7;
  static constexpr double kHoldHz = 2900.0;

 private:
  MorseSender() = default;
  void start_element();

  std::vector<MorseElement> elements_;
  std::vector<std::uint64_t> positions_;
  std::shared_ptr<std::atomic<std::uint64_t>> position_;
  double pitch_hz_ = 0;
  double rate_ = 0;
  std::uint64_t length_ = 0;
  std::uint64_t index_ = 0;
  std::uint64_t sample_ = 0;
  std::uint64_t samples_ = 0;
  double phase_ = 0;
  double ramp_ = 0;
  double seconds_ = 0;
  bool hold_ = false;
  double hold_share_ = 0.1;
  double hold_phase_ = 0;
};

}  // namespace cw
