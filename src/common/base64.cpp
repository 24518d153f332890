#include "common/base64.hpp"

#include <array>

#include <fmt/format.h>

namespace common {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> make_values() {
  std::array<std::uint8_t, 256> values{};
  values.fill(kInvalid);
  for (std::uint8_t i = 0; i < 64; ++i) values[static_cast<unsigned char>(kAlphabet[i])] = i;
  return values;
}

constexpr auto kValues = make_values();

std::unexpected<std::string> fail(std::string_view cause) {
  return std::unexpected(fmt::format("invalid base64: {}", cause));
}

std::unexpected<std::string> invalid_symbol(std::uint8_t byte, std::size_t offset) {
  return fail(fmt::format("Invalid symbol {}, offset {}.", byte, offset));
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text) {
  const auto* in = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t n = text.size();

  // Symbols run up to the first "="; after it only "=" may follow, to the end.
  std::size_t symbols = 0;
  while (symbols < n && in[symbols] != '=') {
    if (kValues[in[symbols]] == kInvalid) return invalid_symbol(in[symbols], symbols);
    ++symbols;
  }
  for (std::size_t i = symbols; i < n; ++i) {
    if (in[i] == '=') continue;
    // A symbol after padding makes the padding the fault; anything else is its own.
    return kValues[in[i]] == kInvalid ? invalid_symbol(in[i], i) : invalid_symbol('=', symbols);
  }
  const std::size_t tail = symbols % 4;
  if (tail == 1) {
    // A single symbol in the last group cannot carry a byte. With padding after it the
    // first "=" is the fault.
    if (symbols < n) return invalid_symbol('=', symbols);
    return fail(fmt::format("Invalid input length: {}", symbols));
  }
  const std::size_t padding = n - symbols;
  const std::size_t needed = tail == 0 ? 0 : 4 - tail;
  if (padding > needed) return invalid_symbol('=', symbols + needed);
  if (padding < needed) return fail("Invalid padding");

  std::vector<std::uint8_t> out;
  out.reserve(symbols / 4 * 3 + 2);
  std::size_t i = 0;
  for (; i + 4 <= symbols; i += 4) {
    std::uint32_t v = kValues[in[i]] << 18 | kValues[in[i + 1]] << 12 | kValues[in[i + 2]] << 6 | kValues[in[i + 3]];
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
  }
  if (tail == 2) {
    std::uint8_t last = kValues[in[i + 1]];
    if (last & 0x0F) return fail(fmt::format("Invalid last symbol {}, offset {}.", in[i + 1], i + 1));
    out.push_back(static_cast<std::uint8_t>(kValues[in[i]] << 2 | last >> 4));
  } else if (tail == 3) {
    std::uint8_t last = kValues[in[i + 2]];
    if (last & 0x03) return fail(fmt::format("Invalid last symbol {}, offset {}.", in[i + 2], i + 2));
    std::uint32_t v = kValues[in[i]] << 12 | kValues[in[i + 1]] << 6 | last;
    out.push_back(static_cast<std::uint8_t>(v >> 10));
    out.push_back(static_cast<std::uint8_t>(v >> 2));
  }
  return out;
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t v = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (bytes.size() - i == 1) {
    std::uint32_t v = bytes[i] << 16;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (bytes.size() - i == 2) {
    std::uint32_t v = bytes[i] << 16 | bytes[i + 1] << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::string base64_encode(std::string_view bytes) {
  return base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace common
