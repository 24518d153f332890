#pragma once
// Element timing: keeps the key periods the keyer hands on, absorbs short blips, estimates the
// dot length from the recent marks and the word-gap threshold from the recent long spaces, and
// reads the periods as dots, dashes and gaps into text.

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace cw {

// One key period: a mark (key down, a tone) or a space, with its length.
struct CwElement {
  bool mark;
  double ms;
};

namespace timing {
// Reads elements with the given dot length; a space of at least `word_gap` ms ends a word. An
// unfinished character at the end is read only when `final` is set; codes the table lacks read
// as "*".
std::string decode(std::span<const CwElement> elements, bool final, double dot, double word_gap);
// The same with standard spacing: a word gap is a space of at least five dots.
std::string decode(std::span<const CwElement> elements, bool final, double dot);
}  // namespace timing

class CwTiming {
 public:
  // One finished element from the keyer, or a long space that closes a word.
  void add(bool mark, double ms);
  // The dot length the recent marks (and the spaces, when the marks are all of one kind) show.
  std::optional<double> estimate_dot() const;
  // The shortest space that ends a word: five dots, or five thirds of the letter gap when the
  // long spaces show letter gaps stretched beyond three dots (Farnsworth spacing).
  std::optional<double> estimate_word_gap() const;
  // Committed text and the pending elements read with `final`, trimmed, single-spaced.
  std::string text(bool final) const;
  // Forgets the pending elements, the marks and the dot; the committed text stays.
  void reset();

  std::optional<double> dot() const { return dot_; }
  std::optional<double> word_gap() const { return word_gap_; }
  const std::vector<CwElement>& elements() const { return elements_; }
  const std::vector<double>& marks() const { return marks_; }
  const std::string& committed() const { return text_; }

  static constexpr std::size_t kMaxMarks = 60;
  static constexpr std::size_t kCommitAbove = 400;
  static constexpr std::size_t kCommitFrom = 100;

 private:
  bool take(bool mark, double ms);
  void after_mark();
  void commit();

  std::optional<double> dot_;
  std::optional<double> word_gap_;
  std::vector<double> marks_;
  std::vector<CwElement> elements_;
  std::string text_;
  bool glitch_ = false;
  mutable std::vector<double> sorted_;  // scratch for the estimates
  mutable std::vector<double> spaces_;
};

}  // namespace cw
