#pragma once
// A response body as pieces of bytes that others keep alive: a buffer many responses carry at
// once (the page global's script) is shared by all of them, never copied into each.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace shell {

struct SharedBytes {
  std::shared_ptr<const void> owner;  // keeps `bytes` alive
  std::span<const std::uint8_t> bytes;
};

using Pieces = std::vector<SharedBytes>;

// One piece that owns `bytes`.
inline Pieces own(std::vector<std::uint8_t> bytes) {
  auto owner = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
  return {{owner, std::span<const std::uint8_t>(*owner)}};
}

inline std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The pieces' bytes in order, in one buffer.
inline std::vector<std::uint8_t> joined(const Pieces& pieces) {
  std::vector<std::uint8_t> out;
  std::size_t size = 0;
  for (const auto& piece : pieces) size += piece.bytes.size();
  out.reserve(size);
  for (const auto& piece : pieces) out.insert(out.end(), piece.bytes.begin(), piece.bytes.end());
  return out;
}

}  // namespace shell
