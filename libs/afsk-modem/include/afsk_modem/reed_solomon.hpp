#pragma once
// Reed-Solomon over GF(2^8) (field polynomial 0x11D, primitive element 2, first consecutive
// root α^1), for FX.25 blocks of up to 255 bytes; shorter blocks are the full-length code with
// leading zero symbols left out. Block byte 0 is the highest power.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace afsk_modem {

class ReedSolomon {
 public:
  // `check_bytes` must be even and 2..254; anything else ends the program.
  explicit ReedSolomon(unsigned check_bytes);

  unsigned check_bytes() const { return r_; }
  // g(x) = (x + α)(x + α^2)…(x + α^r), highest power first.
  const std::vector<std::uint8_t>& generator() const { return generator_; }

  // Systematic encoding: `check` (r bytes) becomes the remainder of data(x)·x^r / g(x).
  void encode(std::span<const std::uint8_t> data, std::span<std::uint8_t> check) const;

  // Corrects `block` (r + 1 .. 255 bytes) in place, errors and erasures (block indices, at most
  // r of them). Gives the number of bytes changed, or nothing when the block cannot be
  // corrected (it may then be left part-changed).
  std::optional<unsigned> decode(std::span<std::uint8_t> block, std::span<const unsigned> erasures) const;

  // The same for a block that is the full-length codeword with the zeros between its first
  // `data_bytes` bytes and its check bytes left out (how FX.25 shortens its codes).
  std::optional<unsigned> decode_with_fill(std::span<std::uint8_t> block, unsigned data_bytes,
                                           std::span<const unsigned> erasures) const;

  // The syndromes of a received block, so that decoding it again with other erasures skips
  // the pass over the whole block. Only valid for the block and fill they were taken from.
  struct Syndromes {
    std::array<std::uint8_t, 254> value{};
    bool any = false;
  };
  Syndromes syndromes_with_fill(std::span<const std::uint8_t> block, unsigned data_bytes) const;
  // decode_with_fill of the block `received` was taken from, unchanged since.
  std::optional<unsigned> decode_with_fill(std::span<std::uint8_t> block, unsigned data_bytes,
                                           std::span<const unsigned> erasures, const Syndromes& received) const;

 private:
  void check_size(std::size_t n) const;
  std::optional<unsigned> decode_at(std::span<std::uint8_t> block, unsigned top, std::span<const unsigned> erasures,
                                    const Syndromes& received) const;

  unsigned r_;
  std::vector<std::uint8_t> generator_;
};

}  // namespace afsk_modem
