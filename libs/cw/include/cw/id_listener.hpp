#pragma once
// Morse identification around SSTV pictures. Between pictures a decoder listens, 1.2 s late
// so that nothing from just before a picture's confirmation reaches it. What it heard before a
// picture is given to that picture when the picture starts (or withdrawn 20 s after its last
// new character); after a saved picture, 10 s of audio from the picture's end are read as
// that picture's identification. Driven by the listening loop: blocks of input samples and
// the picture starts and ends, on one thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cw/decoder.hpp"

namespace cw {

// What an identification has heard so far.
struct IdReport {
  std::string text;
  std::string picture;  // the picture's address; empty while waiting for a picture
  double pitch_hz = 0;  // 0 when no pitch is locked
  double wpm = 0;       // 0 without a dot length
  bool after = false;   // heard after the picture rather than before it
  bool final = false;   // will not change any more
};

using OnId = std::function<void(const IdReport&)>;

// One identification being listened for.
struct IdSession {
  CwDecoder decoder;
  std::string picture;
  std::string text;          // as last reported
  std::int64_t remaining;    // input samples it may still decode
  std::uint64_t unchanged = 0;  // samples decoded since `text` changed
  bool after = false;

  // Heard before a picture, waiting for one to start.
  static IdSession waiting(std::uint32_t rate);
  // Following the saved picture at `picture`, for 10 s of audio.
  static IdSession after_picture(std::uint32_t rate, std::string picture);
};

namespace id_listener {
// Reports the identification's text; `picture`, when given, stands for its own.
void say(const OnId& on_id, const IdSession& ident, bool final,
         std::optional<std::string_view> picture = std::nullopt);
// Finishes the decoder and sends the final report, unless there never was anything to report.
// A final text that is empty withdraws what was reported before.
void end(const OnId& on_id, IdSession& ident, std::optional<std::string_view> picture = std::nullopt);
}  // namespace id_listener

class IdListener {
 public:
  // Listening starts: a waiting identification, nothing heard yet.
  IdListener(std::uint32_t rate, OnId on_id);

  // Every block of input, after the picture receiver has seen it.
  void feed(std::span<const float> block);
  // A picture was confirmed at `picture`: what was waiting is given to it.
  void picture_started(std::string_view picture);
  // The picture ended; `picture` is its address when it was saved, empty otherwise. `lag_ms`
  // is how long after the end of its last line the receiver ended it: that much of the
  // recent audio already belongs to the time after the picture.
  void picture_ended(std::string_view picture, double lag_ms);
  // Listening ends: the current identification is finished without a picture.
  void end();

  bool receiving() const { return receiving_; }
  const IdSession* ident() const { return ident_ ? &*ident_ : nullptr; }

  static constexpr double kRecentSeconds = 16;
  static constexpr double kDelaySeconds = 1.2;
  static constexpr double kAfterSeconds = 10;
  static constexpr double kWithdrawSeconds = 20;

 private:
  void clear_delay();
  // Passes a block through the delay line; gives the samples that left it, in `scratch_`.
  std::size_t delay(std::span<const float> block);

  std::uint32_t rate_;
  OnId on_id_;
  std::optional<IdSession> ident_;
  bool receiving_ = false;
  std::vector<float> recent_;
  std::size_t recent_at_ = 0;
  std::size_t recent_fill_ = 0;
  std::vector<float> delay_;
  std::size_t delay_at_ = 0;
  std::size_t delay_fill_ = 0;
  std::vector<float> scratch_;
};

}  // namespace cw
