#pragma once
// The transmit controller's two ways to the radio: the keying of the transmitter and the sound
// output, each a small interface so that devices and players plug in behind them.

#include <atomic>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace afsk_modem {

// The modem's note sink: the text goes to the page as "modem-note" and to standard error.
using Note = std::function<void(std::string)>;

// Keys (true) or unkeys (false) the transmitter; the error names the line or device and the
// cause.
class Ptt {
 public:
  virtual ~Ptt() = default;
  virtual std::expected<void, std::string> key(bool on) = 0;
};

// The next block of mono samples of a stream, or nothing at its end.
using ChunkSource = std::function<std::optional<std::vector<float>>()>;

class Output {
 public:
  virtual ~Output() = default;
  // Plays a whole burst at the output rate and returns when it has been played.
  virtual std::expected<void, std::string> play(std::vector<float> samples) = 0;
  // Plays from `source` until it ends (true) or `cancel` is set (false).
  virtual std::expected<bool, std::string> play_stream(ChunkSource source, const std::atomic<bool>& cancel) = 0;
};

}  // namespace afsk_modem
