/*
 * Renders text as a keyed sine tone. with_spacing() splits the text into words and symbols and
 * lays out a flat list of tones and silences in seconds, with a parallel list of text positions.
 * read() then walks that list sample by sample across calls, keeping the place in index_ and
 * sample_, and publishes the position of the element that comes next through a shared atomic.
 * start_element() has to run whenever index_ changes, as it sets the sample count that read()
 * counts against.
 */
#include "cw/morse_sender.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <fmt/format.h>

#include "counts.hpp"
#include "cw/morse_code.hpp"
#include "number_text.hpp"
#include "text_symbols.hpp"

namespace cw {
namespace {

using cw::TextChar;

struct Symbol {
  std::string code;
  std::uint64_t position;
};

// A bracketed prosign such as "<SK>" starting at `open`: its code, run together from its
// letters when the table lacks it, or nothing when the "<" is an ordinary character. `close`
// receives the index of the ">".
std::optional<std::string> prosign(std::span<const TextChar> word, std::size_t open,
                                   std::size_t& close) {
  std::size_t end = open + 1;
  while (end < word.size() && word[end].code != '>') ++end;
  // Without a ">" in the same word, or with nothing between the brackets, the "<" is no prosign.
  if (end == word.size() || end == open + 1) return std::nullopt;
  close = end;
  std::string joined = "<";
  for (std::size_t i = open + 1; i < end; ++i) joined += cw::upper_case(word[i].code);
  joined += ">";
  // The table goes first. "<AR>" is not in it, so ".-" and ".-." are joined to ".-.-.", with no
  // letter gap between them.
  if (auto code = MorseCode::encode(joined)) return std::string(*code);
  std::string run;
  for (std::size_t i = open + 1; i < end; ++i) {
    const auto code = MorseCode::encode(cw::upper_case(word[i].code));
    // One letter without a code rejects the whole prosign; word_symbols() then drops the "<" and
    // sends the letters inside one by one.
    if (!code) return std::nullopt;
    run += *code;
  }
  return run;
}

std::vector<Symbol> word_symbols(std::span<const TextChar> word) {
  std::vector<Symbol> symbols;
  std::size_t i = 0;
  while (i < word.size()) {
    if (word[i].code == '<') {
      std::size_t close = 0;
      if (auto code = prosign(word, i, close)) {
        symbols.push_back({std::move(*code), word[i].position});
        i = close + 1;
        continue;
      }
    }
    // Characters without a code are left out silently, so a word can end up with no symbols at
    // all.
    if (auto code = MorseCode::encode(cw::upper_case(word[i].code))) {
      symbols.push_back({std::string(*code), word[i].position});
    }
    ++i;
  }
  return symbols;
}

}  // namespace

std::expected<MorseSender, std::string> MorseSender::with_spacing(std::string_view text, double wpm,
                                                                  double spacing_wpm,
                                                                  double pitch_hz, double rate) {
  // Written as a negated range so that NaN is refused as well.
  if (!(wpm >= kSlowestWpm && wpm <= kFastestWpm)) return std::unexpected(fmt::format("WPM {}", cw::number_text(wpm)));
  if (!(spacing_wpm >= 2 && spacing_wpm <= wpm)) {
    return std::unexpected(fmt::format("spacing WPM {} against {}", cw::number_text(spacing_wpm),
                                       cw::number_text(wpm)));
  }
  // In seconds: 20 WPM gives a dot of 0.06. With spacing at 10 WPM the gap unit becomes (1200 -
  // 372) / 200 / 19, about 0.218, so a letter gap lasts 0.65 s instead of 0.18 s.
  const double dot = 1.2 / wpm;
  // Farnsworth: characters keep their speed, the gaps stretch to reach the overall speed.
  const double unit = wpm > spacing_wpm
                          ? (60 * wpm - 37.2 * spacing_wpm) / (wpm * spacing_wpm) / 19
                          : dot;

  MorseSender sender;
  const auto chars = cw::utf8_chars(text, sender.length_);
  const auto add = [&](bool tone, double seconds, std::uint64_t position) {
    sender.elements_.push_back({tone, seconds});
    sender.positions_.push_back(position);
  };
  bool first_word = true;
  std::size_t i = 0;
  while (i < chars.size()) {
    if (cw::is_white_space(chars[i].code)) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < chars.size() && !cw::is_white_space(chars[end].code)) ++end;
    const auto symbols = word_symbols(std::span(chars).subspan(i, end - i));
    i = end;
    if (symbols.empty()) continue;
    // A gap carries the position of the symbol after it, so the reported position moves on as soon
    // as the gap begins.
    if (!first_word) add(false, 7 * unit, symbols.front().position);
    first_word = false;
    for (std::size_t s = 0; s < symbols.size(); ++s) {
      const auto& symbol = symbols[s];
      if (s > 0) add(false, 3 * unit, symbol.position);
      for (std::size_t m = 0; m < symbol.code.size(); ++m) {
        // The gaps inside a character use the dot, not the stretched unit.
        if (m > 0) add(false, dot, symbol.position);
        add(true, symbol.code[m] == '.' ? dot : 3 * dot, symbol.position);
      }
    }
  }

  for (const auto& element : sender.elements_) sender.seconds_ += element.seconds;
  sender.pitch_hz_ = pitch_hz;
  sender.rate_ = rate;
  // 5 ms in samples, 40 at 8000 Hz; it softens the edges that would otherwise click.
  sender.ramp_ = 0.005 * rate;
  sender.position_ = std::make_shared<std::atomic<std::uint64_t>>(
      sender.elements_.empty() ? sender.length_ : 0);
  sender.start_element();
  return sender;
}

// Consumes the sender and returns it with the new share; a share outside 0 to 1, or NaN, gives an
// error.
std::expected<MorseSender, std::string> MorseSender::hold_share(double share) && {
  if (!(share >= 0 && share <= 1)) {
    return std::unexpected(fmt::format("hold share {}", cw::number_text(share)));
  }
  hold_share_ = share;
  return std::move(*this);
}

void MorseSender::start_element() {
  sample_ = 0;
  samples_ = index_ < elements_.size() ? cw::to_count(elements_[index_].seconds * rate_) : 0;
}

// Returns 0 for an empty buffer and nothing once all elements are done. A count below the buffer
// size means that the end was reached during this call.
std::optional<std::size_t> MorseSender::read(std::span<float> buffer) {
  if (buffer.empty()) return 0;
  constexpr double kTurn = 2 * std::numbers::pi;
  const double step = kTurn * pitch_hz_ / rate_;
  const double hold_step = kTurn * kHoldHz / rate_;
  std::size_t written = 0;
  while (written < buffer.size() && index_ < elements_.size()) {
    // Every element, tone or silence, rises and falls over `ramp_` samples.
    const double edge = std::min(static_cast<double>(samples_) - 1 - static_cast<double>(sample_),
                                 static_cast<double>(sample_));
    // `edge` is the distance to the nearer end of the element. With a ramp of 40 samples, sample
    // 10 has x = 0.25 and a gain of about 0.15. An element shorter than two ramps does not reach
    // full gain.
    const double x = ramp_ > 0 ? std::clamp(edge / ramp_, 0.0, 1.0) : 1.0;
    const double gain = 0.5 - 0.5 * std::cos(std::numbers::pi * x);
    double value = 0;
    if (elements_[index_].tone) {
      value = kLevel * gain * std::sin(phase_);
    } else if (hold_) {
      value = kLevel * hold_share_ * gain * std::sin(hold_phase_);
    }
    // Both phases advance on every sample, whichever tone sounds, so neither oscillator restarts
    // between elements.
    hold_phase_ += hold_step;
    if (hold_phase_ > kTurn) hold_phase_ -= kTurn;
    phase_ += step;
    if (phase_ > kTurn) phase_ -= kTurn;
    buffer[written++] = static_cast<float>(value);

    // The test comes after the write, so an element with a count of 0 still takes one sample and
    // the loop moves on.
    if (++sample_ >= samples_) {
      ++index_;
      start_element();
      // This marks what has been rendered, which runs ahead of what is heard by whatever the
      // caller buffers.
      position_->store(index_ < elements_.size() ? positions_[index_] : length_,
                       std::memory_order_release);
    }
  }
  if (written == 0) return std::nullopt;
  return written;
}

}  // namespace cw
