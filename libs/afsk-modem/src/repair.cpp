#include "repair.hpp"

#include <algorithm>

#include "afsk_modem/fcs.hpp"
#include "weakest.hpp"

// Most variants fail, and re-decoding every one of them costs a whole frame each. A flipped
// line bit changes two data bits; as long as the bit stuffing around them stays the same, the
// frame keeps its length and its CRC register changes by a fixed pattern per flipped bit, so
// the FCS can be judged without decoding. Only variants that pass that test, or whose
// stuffing changed to a length that can still be a frame, are decoded in full, and
// `decode_candidate` has the last word, so the search finds exactly what trying every
// variant would.

namespace afsk_modem {
namespace {

// kSyndrome[m]: the change of the CRC register when the output bit m places before the last
// one is flipped.
const std::array<std::uint16_t, kMaxLineBits> kSyndrome = [] {
  std::array<std::uint16_t, kMaxLineBits> t{};
  unsigned reg = fcs::kPolynomial;
  for (auto& v : t) {
    v = static_cast<std::uint16_t>(reg);
    reg = (reg & 1) ? (reg >> 1) ^ fcs::kPolynomial : reg >> 1;
  }
  return t;
}();

bool frame_length(long bits) { return bits % 8 == 0 && bits >= static_cast<long>(kMinFrameBytes) * 8 && bits <= static_cast<long>(kMaxFrameBytes) * 8; }

class Search {
 public:
  Search(HdlcDecoder& decoder, std::size_t recorded, RepairScratch& s)
      : decoder_(decoder), s_(s), decoded_(recorded - 8), reference_(analyse()) {}

  // The variant with line bits `flips` inverted, when `decode_candidate` accepts it.
  std::optional<std::vector<std::uint8_t>> attempt(const std::uint32_t* flips, int count) {
    std::uint32_t sorted[3];
    std::copy_n(flips, count, sorted);
    if (count > 1 && sorted[1] < sorted[0]) std::swap(sorted[0], sorted[1]);
    if (count > 2) {
      if (sorted[2] < sorted[1]) std::swap(sorted[1], sorted[2]);
      if (sorted[1] < sorted[0]) std::swap(sorted[0], sorted[1]);
    }
    if (reference_ && !may_pass(sorted, count)) return std::nullopt;
    std::uint8_t* levels = decoder_.levels();
    for (int f = 0; f < count; ++f) levels[flips[f]] ^= 1;
    // Before the first flipped line bit the variant decodes as the frame recorded, so the
    // decoding takes up from there.
    HdlcDecoder::Resume from;
    if (reference_) {
      const std::uint32_t at = sorted[0];
      from = {at, s_.run_before[at], s_.out_before[at], s_.byte_before[at], s_.bytes.data()};
    }
    auto result = decoder_.decode_candidate(decoded_, from);
    for (int f = 0; f < count; ++f) levels[flips[f]] ^= 1;
    return result;
  }

 private:
  // Decodes the frame as recorded once; false when it cannot serve as the reference.
  bool analyse() {
    const std::uint8_t* levels = decoder_.levels();
    int previous = decoder_.frame_start_level();
    unsigned ones = 0, byte = 0, byte_bits = 0;
    std::uint16_t out = 0;
    std::uint16_t reg = fcs::kInitial;
    for (std::size_t i = 0; i < decoded_; ++i) {
      const unsigned data = levels[i] == previous ? 1u : 0u;
      previous = levels[i];
      s_.data[i] = static_cast<std::uint8_t>(data);
      s_.run_before[i] = static_cast<std::uint8_t>(ones);
      s_.out_before[i] = out;
      s_.byte_before[i] = static_cast<std::uint8_t>(byte);
      if (data == 0) {
        const bool stuffed = ones == 5;
        ones = 0;
        if (stuffed) continue;
      } else if (++ones == 6) {
        return false;
      }
      ++out;
      byte = (byte >> 1) | (data << 7);
      if (++byte_bits == 8) {
        reg = fcs::update(reg, static_cast<std::uint8_t>(byte));
        s_.bytes[out / 8 - 1] = static_cast<std::uint8_t>(byte);
        byte = byte_bits = 0;
      }
    }
    length_ = out;
    residue_ = reg;
    return true;
  }

  // False only when the variant with the line bits `sorted` (ascending) flipped certainly fails.
  bool may_pass(const std::uint32_t* sorted, int count) {
    // Data bits that change: each flipped line bit p changes data bits p and p + 1, so with the
    // flips in ascending order the changed bits come out in order too, a bit changed by two
    // neighbouring flips dropping out.
    std::uint32_t toggled[6];
    int nt = 0;
    for (int f = 0; f < count; ++f) {
      if (nt > 0 && toggled[nt - 1] == sorted[f])
        --nt;
      else
        toggled[nt++] = sorted[f];
      toggled[nt++] = sorted[f] + 1;
    }

    // Destuff the changed stretches only, each from the reference's state until the run of
    // ones agrees with the reference again.
    int next = 0;
    std::size_t i = toggled[0];
    unsigned ones = s_.run_before[i];
    long delta = 0;
    bool same_stuffing = true;
    std::uint16_t syndrome = 0;
    for (;;) {
      unsigned change = 0;
      if (next < nt && toggled[next] == i) {
        change = 1;
        ++next;
      }
      const unsigned ref_data = s_.data[i];
      const unsigned data = ref_data ^ change;
      const bool ref_kept = !(ref_data == 0 && s_.run_before[i] == 5);
      bool kept = true;
      if (data == 0) {
        kept = ones != 5;
        ones = 0;
      } else if (++ones == 6) {
        return false;
      }
      if (kept != ref_kept) {
        same_stuffing = false;
        delta += kept ? 1 : -1;
      } else if (kept && change) {
        syndrome ^= kSyndrome[length_ - 1 - s_.out_before[i]];
      }
      if (++i == decoded_) break;
      if (ones == s_.run_before[i]) {  // back in step with the reference until the next change
        if (next == nt) break;
        i = toggled[next];
        ones = s_.run_before[i];
      }
    }
    if (!same_stuffing) return frame_length(static_cast<long>(length_) + delta);
    return frame_length(length_) && (residue_ ^ syndrome) == fcs::kGoodResidue;
  }

  HdlcDecoder& decoder_;
  RepairScratch& s_;
  std::size_t decoded_;
  std::uint16_t length_ = 0;   // output bits of the frame as recorded
  std::uint16_t residue_ = 0;  // its CRC register after them
  bool reference_;             // the shortcut is usable
};

}  // namespace

std::optional<std::vector<std::uint8_t>> repair(HdlcDecoder& decoder, std::size_t recorded, RepairScratch& scratch) {
  const RepairSettings& settings = decoder.settings;
  const std::size_t content = recorded - 9;
  const unsigned k = static_cast<unsigned>(std::min<std::size_t>({content, settings.singles, 64}));
  if (k == 0) return std::nullopt;

  // The k weakest content bits, weakest first, earlier first among equals.
  std::array<Picked, 64> picked;
  pick_weakest(decoder.confidences(), content, k, picked.data());

  Search search(decoder, recorded, scratch);
  std::uint32_t flips[3];
  for (unsigned a = 0; a < k; ++a) {
    flips[0] = picked[a].position;
    if (auto r = search.attempt(flips, 1)) return r;
  }
  const unsigned pairs = std::min(k, settings.pair_pool);
  for (unsigned a = 0; a < pairs; ++a)
    for (unsigned b = a + 1; b < pairs; ++b) {
      flips[0] = picked[a].position;
      flips[1] = picked[b].position;
      if (auto r = search.attempt(flips, 2)) return r;
    }
  const unsigned triples = std::min(k, settings.triple_pool);
  for (unsigned a = 0; a < triples; ++a)
    for (unsigned b = a + 1; b < triples; ++b)
      for (unsigned c = b + 1; c < triples; ++c) {
        flips[0] = picked[a].position;
        flips[1] = picked[b].position;
        flips[2] = picked[c].position;
        if (auto r = search.attempt(flips, 3)) return r;
      }
  return std::nullopt;
}

}  // namespace afsk_modem
