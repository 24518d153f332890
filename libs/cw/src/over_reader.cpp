/*
 * Groups decoded Morse into overs and reports each one as its text changes. The first non-empty
 * text opens an over, and six seconds of samples without a change of text close it with a final
 * report. element_pattern() stands apart and draws timed elements as dots, dashes and gaps.
 */
#include "cw/over_reader.hpp"

#include <utility>

#include "counts.hpp"
#include "text_symbols.hpp"

namespace cw {

CwOverReader::CwOverReader(std::uint32_t rate, double min_hz, double max_hz, OnStart on_start,
                           OnHeard on_heard)
    : decoder_(CwDecoder::with_range(rate, min_hz, max_hz)),
      on_start_(std::move(on_start)),
      on_heard_(std::move(on_heard)),
      min_hz_(min_hz),
      max_hz_(max_hz),
      quiet_limit_(to_count(6.0 * rate)),
      rate_(rate) {}

void CwOverReader::push(std::span<const float> block) {
  decoder_.push(block);
  std::string text = decoder_.text();
  if (text != text_) {
    if (!in_over_ && !text.empty()) {
      in_over_ = true;
      ++over_;
      started_at_ = on_start_();
    }
    text_ = std::move(text);
    quiet_ = 0;
    if (in_over_) send(false);
  } else if (in_over_) {
    // Counts samples since the text last changed, not silence: a signal that adds no text still
    // lets the over run out.
    quiet_ += block.size();
    if (quiet_ >= quiet_limit_) end();
  }
}

void CwOverReader::end() {
  if (in_over_) {
    std::string final_text = decoder_.finish();
    // A final text of nothing but white space does not replace the last text reported.
    if (!trim_white_space(final_text).empty()) text_ = std::move(final_text);
    send(true);
  }
  // Must follow send(), which still reads pitch and speed from the old decoder. The new one starts
  // without anything learnt from this over.
  decoder_ = CwDecoder::with_range(rate_, min_hz_, max_hz_);
  in_over_ = false;
  text_.clear();
  quiet_ = 0;
}

void CwOverReader::send(bool final) {
  const auto dot = decoder_.dot_ms();
  on_heard_(CwHeard{
      .text = text_,
      .pitch_hz = decoder_.pitch().value_or(0),
      .wpm = dot ? 1200 / *dot : 0,
      .started_at = started_at_,
      .over = over_,
      .final = final,
  });
}

std::string element_pattern(std::span<const CwElement> elements, double dot) {
  return element_pattern(elements, dot, 5 * dot);
}

std::string element_pattern(std::span<const CwElement> elements, double dot, double word_gap) {
  std::string pattern;
  for (const auto& e : elements) {
    if (e.mark) {
      // With a dot of 60 ms, a mark of 119 ms is a dot and one of 120 ms a dash.
      pattern += e.ms < 2 * dot ? '.' : '-';
    } else if (!pattern.empty() && e.ms >= word_gap) {
      pattern += " / ";
    } else if (!pattern.empty() && e.ms >= 2 * dot) {
      pattern += ' ';
    }
  }
  constexpr std::size_t kLongest = 40;
  if (pattern.size() > kLongest) {
    // Keeps the newest 40 characters, then drops separators the cut left in front.
    pattern.erase(0, pattern.size() - kLongest);
    pattern.erase(0, pattern.find_first_not_of(" /"));
  }
  return pattern;
}

}  // namespace cw
