/*
 * Looks a key up by binary search in the entry table and decompresses its stream into a buffer
 * that grows as needed. An unknown key, a decoder that can't be created and a bad stream all give
 * nullopt.
 */
#include "core/embedded_assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <string>

namespace core {

std::optional<std::vector<std::uint8_t>> EmbeddedAssets::get(std::string_view key) const {
  std::string wanted = key.starts_with('/') ? std::string(key) : "/" + std::string(key);
  // The search needs the entries sorted by key in byte order; otherwise it can miss one that
  // exists.
  auto it = std::lower_bound(entries_.begin(), entries_.end(), wanted,
                             [](const EmbeddedEntry& entry, const std::string& k) { return entry.key < k; });
  if (it == entries_.end() || it->key != wanted) return std::nullopt;

  // At least 64 bytes, because doubling a size of zero would never grow it.
  std::vector<std::uint8_t> out(std::max<std::size_t>(it->compressed.size(), 64));
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  std::size_t available_in = it->compressed.size();
  const std::uint8_t* next_in = it->compressed.data();
  std::size_t produced = 0;
  BrotliDecoderResult result;
  do {
    // A 100-byte stream starts with 100 bytes of room, then 200, then 400.
    if (produced == out.size()) out.resize(out.size() * 2);
    std::size_t available_out = out.size() - produced;
    std::uint8_t* next_out = out.data() + produced;
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    produced = out.size() - available_out;
  } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(state);
  // Bytes left over after the stream's end also count as failure.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
  out.resize(produced);
  return out;
}

}  // namespace core
