#pragma once
// Reads Morse one over at a time: an over starts with the first decoded character and ends
// after 6 s of input in which the text did not change, or when listening ends. Each over gets
// a fresh decoder, so a new station at another pitch and speed is read from its first
// character. Driven by blocks of samples; the caller gives the wall clock and takes the reports.

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "cw/decoder.hpp"
#include "cw/timing.hpp"

namespace cw {

// One report of an over's text.
struct CwHeard {
  std::string text;
  double pitch_hz = 0;  // 0 when no pitch is locked
  double wpm = 0;       // 0 when no dot length is known
  std::uint64_t started_at = 0;  // the clock when the over started
  std::uint32_t over = 0;        // 1 for the first over
  bool final = false;            // the over has ended and its text is complete
};

class CwOverReader {
 public:
  using OnStart = std::function<std::uint64_t()>;  // the clock, in ms
  using OnHeard = std::function<void(const CwHeard&)>;

  CwOverReader(std::uint32_t rate, double min_hz, double max_hz, OnStart on_start, OnHeard on_heard);

  // Decodes a block; reports when the text changes and ends the over after 6 s without change.
  void push(std::span<const float> block);
  // Ends the over, if one is running, with a final report; starts over with a new decoder.
  void end();
  // Reports the current text.
  void send(bool final);

  const CwDecoder& decoder() const { return decoder_; }
  bool in_over() const { return in_over_; }
  std::uint32_t over() const { return over_; }

 private:
  CwDecoder decoder_;
  std::string text_;
  OnStart on_start_;
  OnHeard on_heard_;
  double min_hz_;
  double max_hz_;
  std::uint64_t started_at_ = 0;
  std::uint64_t quiet_ = 0;
  std::uint64_t quiet_limit_;
  std::uint32_t rate_;
  std::uint32_t over_ = 0;
  bool in_over_ = false;
};

// The newest dots and dashes of the pending elements for a live display, such as
// "-.-. / --.-": at most 40 characters, never starting with a space or "/". Empty when there
// is nothing to show. A space of at least `word_gap` ms shows as " / ".
std::string element_pattern(std::span<const CwElement> elements, double dot, double word_gap);
// The same with standard spacing: a word gap is a space of at least five dots.
std::string element_pattern(std::span<const CwElement> elements, double dot);

}  // namespace cw
