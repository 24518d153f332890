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

}  // namespace

std::string timing::decode(std::span<const CwElement> elements, bool final, double dot) {
  std::string out;
  std::string pattern;
  for (const auto& e : elements) {
    if (e.mark) {
      pattern += e.ms < 2 * dot ? '.' : '-';
    } else if (e.ms >= 5 * dot) {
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
  if (!(ms > 0)) return;
  if (!mark && elements_.empty()) return;  // silence before the first mark is not kept
  if (!elements_.empty()) {
    auto& last = elements_.back();
    const double blip = dot_ ? 0.3 * *dot_ : 6.0;
    if (ms < blip && mark != last.mark) {
      // A dropout inside a tone or a spike inside a space belongs to the element it interrupts.
      last.ms += ms;
      glitch_ = true;
      return;
    }
    if (glitch_ && mark == last.mark) {
      last.ms += ms;
      glitch_ = false;
      if (mark && !marks_.empty()) {
        marks_.back() = last.ms;
        dot_ = estimate_dot();
      }
      return;
    }
    glitch_ = false;
    if (mark == last.mark) {
      last.ms += ms;
      if (mark && !marks_.empty()) {
        marks_.back() = last.ms;
        after_mark();
      }
      commit();
      return;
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
  commit();
}

void CwTiming::after_mark() {
  if (marks_.size() > kMaxMarks) marks_.erase(marks_.begin(), marks_.end() - kMaxMarks);
  dot_ = estimate_dot();
}

// Bounds the pending list in a long over: the part up to a word space is read into the text.
void CwTiming::commit() {
  if (elements_.size() <= kCommitAbove || !dot_) return;
  const double word_gap = 5 * *dot_;
  for (std::size_t i = kCommitFrom; i < elements_.size(); ++i) {
    if (!elements_[i].mark && elements_[i].ms >= word_gap) {
      text_ += timing::decode(std::span(elements_).first(i + 1), true, *dot_);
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

  // Two kinds of marks: split short from long where the logarithms separate best (Otsu).
  auto& logs = spaces_;
  logs.resize(n);
  for (std::size_t i = 0; i < n; ++i) logs[i] = std::log(s[i]);
  const auto mean = [&](std::size_t from, std::size_t to) {
    double sum = 0;
    for (std::size_t i = from; i < to; ++i) sum += logs[i];
    return sum / static_cast<double>(to - from);
  };
  double best_score = -1;
  std::size_t best_k = 1;
  for (std::size_t k = 1; k < n; ++k) {
    const double difference = mean(k, n) - mean(0, k);
    const double score = static_cast<double>(k) * static_cast<double>(n - k) * difference * difference;
    if (score > best_score) {
      best_score = score;
      best_k = k;
    }
  }
  const double lo = s[best_k / 2];
  const double hi = s[best_k + (n - best_k) / 2];
  if (hi / lo > 5) return hi;  // the short group is noise and the long marks are dots
  return (lo + hi / 3) / 2;
}

std::string CwTiming::text(bool final) const {
  if (!dot_) return text_;
  const std::string whole = text_ + timing::decode(elements_, final, *dot_);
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
  glitch_ = false;
}

}  // namespace cw
