// Why the word gap is learnt from the spaces: Morse has three spaces, one unit inside a
// character, three between letters and seven between words. With standard timing the unit is
// the dot, and five dots part letters from words. Farnsworth timing sends the characters at
// full speed and stretches only the letter and word gaps, still three to seven, so a rule in
// dots reads every stretched letter gap as a word gap. The long spaces (two dots or more) fall
// into a group of letter gaps and one of word gaps; split where their logarithms separate best,
// the lower group's median is the letter gap, and the threshold goes to five thirds of it, the
// place five dots have between three and seven. Standard timing, whose letter gap is three
// dots, so keeps exactly its five dots, and a threshold never falls below them. The groups count
// only as letters and words when both hold evidence (two letter gaps, a word gap) and stand
// about seven to three apart: one group alone could be either, and then the dot rule stays.

#include "cw/timing.hpp"

#include <algorithm>
#include <cmath>

#include "cw/morse_code.hpp"
#include "text_symbols.hpp"
#include "total_order.hpp"

namespace cw {
namespace {

void append_character(std::string& out, std::string& pattern) {
  if (pattern.empty()) return;
  const auto symbol = MorseCode::decode(pattern);
  out += symbol ? *symbol : "*";
  pattern.clear();
}

// The lower quartile of the spaces, or nothing without spaces.
std::optional<double> lower_quartile_space(const std::vector<CwElement>& elements,
                                           std::vector<double>& scratch) {
  scratch.clear();
  for (const auto& e : elements) {
    if (!e.mark) scratch.push_back(e.ms);
  }
  if (scratch.empty()) return std::nullopt;
  const auto at = scratch.begin() + static_cast<std::ptrdiff_t>((scratch.size() - 1) / 4);
  std::nth_element(scratch.begin(), at, scratch.end(), TotalLess{});
  return *at;
}

// Where ascending values part best into a short and a long group: the split whose logarithms
// give the greatest between-group variance (Otsu), the first of equal ones. Gives the size of
// the short group, from 1 to n - 1; `logs` is scratch.
std::size_t otsu_split(std::span<const double> sorted, std::vector<double>& logs) {
  const std::size_t n = sorted.size();
  logs.resize(n);
  double total = 0;
  for (std::size_t i = 0; i < n; ++i) {
    logs[i] = std::log(sorted[i]);
    total += logs[i];
  }
  double best_score = -1;
  std::size_t best_k = 1;
  double low_sum = 0;
  for (std::size_t k = 1; k < n; ++k) {
    low_sum += logs[k - 1];
    const double low_count = static_cast<double>(k);
    const double high_count = static_cast<double>(n - k);
    const double difference = (total - low_sum) / high_count - low_sum / low_count;
    const double score = low_count * high_count * difference * difference;
    if (score > best_score) {
      best_score = score;
      best_k = k;
    }
  }
  return best_k;
}

// Word gaps run from about 1.6 to 4 letter gaps (7 : 3 is 2.33); further apart, the long group
// is more likely pauses after one-letter words than word gaps.
constexpr double kLeastWordRatio = 1.6;
constexpr double kMostWordRatio = 4.0;

}  // namespace

std::string timing::decode(std::span<const CwElement> elements, bool final, double dot) {
  return decode(elements, final, dot, 5 * dot);
}

std::string timing::decode(std::span<const CwElement> elements, bool final, double dot,
                           double word_gap) {
  std::string out;
  std::string pattern;
  for (const auto& e : elements) {
    if (e.mark) {
      pattern += e.ms < 2 * dot ? '.' : '-';
    } else if (e.ms >= word_gap) {
      append_character(out, pattern);
      out += ' ';
    } else if (e.ms >= 2 * dot) {
      append_character(out, pattern);
    }
  }
  if (final) append_character(out, pattern);
  return out;
}

void CwTiming::add(bool mark, double ms) {
  if (!take(mark, ms)) return;
  word_gap_ = estimate_word_gap();
  commit();
}

// Keeps one element, absorbing blips; false when it is ignored.
bool CwTiming::take(bool mark, double ms) {
  if (!(ms > 0)) return false;
  if (!mark && elements_.empty()) return false;  // silence before the first mark is not kept
  if (!elements_.empty()) {
    auto& last = elements_.back();
    const double blip = dot_ ? 0.3 * *dot_ : 6.0;
    if (ms < blip && mark != last.mark) {
      // A dropout inside a tone or a spike inside a space belongs to the element it interrupts.
      last.ms += ms;
      glitch_ = true;
      return true;
    }
    if (glitch_ && mark == last.mark) {
      last.ms += ms;
      glitch_ = false;
      if (mark && !marks_.empty()) {
        marks_.back() = last.ms;
        dot_ = estimate_dot();
      }
      return true;
    }
    glitch_ = false;
    if (mark == last.mark) {
      last.ms += ms;
      if (mark && !marks_.empty()) {
        marks_.back() = last.ms;
        after_mark();
      }
      return true;
    }
  }
  elements_.push_back({mark, ms});
  if (mark) {
    marks_.push_back(ms);
    after_mark();
  } else {
    // With marks of one kind the gaps tell dots from dashes, so a new gap refreshes the
    // estimate before the next mark is judged against it: a first dash taken for a dot would
    // otherwise make the following fast dots look like blips.
    dot_ = estimate_dot();
  }
  return true;
}

void CwTiming::after_mark() {
  if (marks_.size() > kMaxMarks) marks_.erase(marks_.begin(), marks_.end() - kMaxMarks);
  dot_ = estimate_dot();
}

// Bounds the pending list in a long over: the part up to a word space is read into the text.
void CwTiming::commit() {
  if (elements_.size() <= kCommitAbove || !dot_ || !word_gap_) return;
  for (std::size_t i = kCommitFrom; i < elements_.size(); ++i) {
    if (!elements_[i].mark && elements_[i].ms >= *word_gap_) {
      text_ += timing::decode(std::span(elements_).first(i + 1), true, *dot_, *word_gap_);
      elements_.erase(elements_.begin(), elements_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
      return;
    }
  }
  elements_.erase(elements_.begin(), elements_.begin() + kCommitFrom);
}

std::optional<double> CwTiming::estimate_dot() const {
  if (marks_.empty()) return std::nullopt;
  auto& s = sorted_;
  s.assign(marks_.begin(), marks_.end());
  std::sort(s.begin(), s.end(), TotalLess{});
  const std::size_t n = s.size();

  if (s[n - 1] / s[0] < 2) {
    // One kind of mark: dots or dashes, told apart by the gaps inside characters when known.
    const double m = s[n / 2];
    const auto q = lower_quartile_space(elements_, spaces_);
    if (!q) return m < 100 ? m : m / 3;
    return m < 2 * *q ? m : m / 3;
  }

  // Two kinds of marks: split short from long where the logarithms separate best.
  const std::size_t best_k = otsu_split(s, spaces_);
  const double lo = s[best_k / 2];
  const double hi = s[best_k + (n - best_k) / 2];
  if (hi / lo > 5) return hi;  // the short group is noise and the long marks are dots
  return (lo + hi / 3) / 2;
}

std::optional<double> CwTiming::estimate_word_gap() const {
  if (!dot_) return std::nullopt;
  const double standard = 5 * *dot_;
  auto& gaps = sorted_;
  gaps.clear();
  // A space at the end is left out: it may be the open-ended silence after the last character.
  std::span<const CwElement> known = elements_;
  if (!known.empty() && !known.back().mark) known = known.first(known.size() - 1);
  for (const auto& e : known) {
    if (!e.mark && e.ms >= 2 * *dot_) gaps.push_back(e.ms);
  }
  if (gaps.size() < 3) return standard;
  std::sort(gaps.begin(), gaps.end(), TotalLess{});
  const std::size_t n = gaps.size();
  const std::size_t k = otsu_split(gaps, spaces_);
  const double letter = gaps[k / 2];
  const double word = gaps[k + (n - k) / 2];
  if (k < 2 || word < kLeastWordRatio * letter || word > kMostWordRatio * letter) return standard;
  return std::max(standard, 5 * letter / 3);
}

std::string CwTiming::text(bool final) const {
  if (!dot_ || !word_gap_) return text_;
  const std::string whole = text_ + timing::decode(elements_, final, *dot_, *word_gap_);
  const std::string_view trimmed = trim_white_space(whole);
  std::string out;
  out.reserve(trimmed.size());
  for (char c : trimmed) {
    if (c == ' ' && !out.empty() && out.back() == ' ') continue;
    out.push_back(c);
  }
  return out;
}

void CwTiming::reset() {
  elements_.clear();
  marks_.clear();
  dot_.reset();
  word_gap_.reset();
  glitch_ = false;
}

}  // namespace cw
