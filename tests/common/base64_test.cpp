// The strict Base64 decoder and the encoder.

#include <gtest/gtest.h>

#include "common/base64.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Case {
  std::string text;
  std::expected<Bytes, std::string> expected;
};

TEST(Base64, DecodesOnlyTheCanonicalForm) {
  // Errors give the symbol as its byte value and count offsets from 0: the space in "AA EC" is
  // symbol 32 at offset 2. "QR==" is refused because two symbols carry 12 bits for one byte and
  // the 4 spare bits must be zero; Q is 010000, but R is 010001. Line breaks and the URL alphabet
  // are refused too.
  const std::vector<Case> cases = {
      {"", Bytes{}},
      {"AAEC", Bytes{0, 1, 2}},
      {"QQ==", Bytes{65}},
      {"QUI=", Bytes{65, 66}},
      {"QQ", std::unexpected(std::string("invalid base64: Invalid padding"))},
      {"QQ=", std::unexpected(std::string("invalid base64: Invalid padding"))},
      {"A", std::unexpected(std::string("invalid base64: Invalid input length: 1"))},
      {"AA EC", std::unexpected(std::string("invalid base64: Invalid symbol 32, offset 2."))},
      {"QR==", std::unexpected(std::string("invalid base64: Invalid last symbol 82, offset 1."))},
      {"-_8=", std::unexpected(std::string("invalid base64: Invalid symbol 45, offset 0."))},
      {"ab_c", std::unexpected(std::string("invalid base64: Invalid symbol 95, offset 2."))},
      {std::string(76, 'A') + "\nAAAA", std::unexpected(std::string("invalid base64: Invalid symbol 10, offset 76."))},
  };
  for (const auto& c : cases) EXPECT_EQ(common::base64_decode(c.text), c.expected) << c.text;
}

TEST(Base64, EncodesWithPaddingAndRoundTrips) {
  EXPECT_EQ(common::base64_encode(std::string_view("")), "");
  EXPECT_EQ(common::base64_encode(std::string_view("A")), "QQ==");
  EXPECT_EQ(common::base64_encode(Bytes{0, 1, 2}), "AAEC");
  // Covers every byte value; 256 is 85 groups of three and one byte over, so the padded ending is
  // tested as well.
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(common::base64_decode(common::base64_encode(all)), all);
}

}  // namespace
