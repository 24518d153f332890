/*
 * Turns the texts of minisign key and signature files into fixed-size arrays, then checks a
 * signature against a key and a run of bytes. Both parsers split the text into lines, check the
 * comment prefixes and decode the Base64 lines to an exact length, which is what keeps the later
 * copies within bounds. verify_signature works only on the parsed structures. A parse failure
 * comes back as a fragment beginning with "it" or "its", ready to follow a caller's own words.
 */
#include "signing/minisign.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>
#include <sodium.h>

#include "common/base64.hpp"

namespace signing {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// The lines of a file text; a carriage return before a line feed belongs to the line end.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into `text`, so its storage must outlive them. "a\r\n\nb\n" gives "a", "" and
  // "b": blank lines count, but a final line feed adds no empty line.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return lines;
}

std::string_view trim_ascii(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// `size` is the decoded length and must match exactly; `name` only labels the error.
std::expected<std::vector<std::uint8_t>, std::string> decode_line(std::string_view line, std::string_view name,
                                                                  std::size_t size) {
  auto bytes = common::base64_decode(trim_ascii(line));
  if (!bytes) return std::unexpected(fmt::format("its {} is not Base64 ({})", name, bytes.error()));
  if (bytes->size() != size) return std::unexpected(fmt::format("its {} is {} bytes, not {}", name, bytes->size(), size));
  return *std::move(bytes);
}

// N comes from the destination array. Nothing is checked here: `from` must hold at least offset +
// N bytes.
template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& out, const std::vector<std::uint8_t>& from, std::size_t offset) {
  std::copy_n(from.begin() + static_cast<std::ptrdiff_t>(offset), N, out.begin());
}

bool sodium_ready() {
  // sodium_init gives 0 the first time, 1 when already initialised and -1 on failure. The static
  // runs it once, so a failure also lasts for the life of the process.
  static const bool ready = ::sodium_init() >= 0;
  return ready;
}

}  // namespace

std::string key_id_text(const KeyId& id) {
  std::string text;
  // Walks from the last byte to the first: bytes 01 02 03 04 05 06 07 08 print as
  // 0807060504030201.
  for (auto it = id.rbegin(); it != id.rend(); ++it) text += fmt::format("{:02X}", *it);
  return text;
}

std::expected<PublicKey, std::string> parse_public_key(std::string_view file_text) {
  auto lines = lines_of(file_text);
  if (lines.empty() || !lines[0].starts_with(kUntrustedPrefix)) {
    return std::unexpected(std::string("it does not begin with an untrusted comment line"));
  }
  if (lines.size() < 2) return std::unexpected(std::string("it has no key line"));
  // 42 bytes are 2 of algorithm, 8 of key id and 32 of key, hence the offsets 2 and 10 below.
  auto bytes = decode_line(lines[1], "key line", 42);
  if (!bytes) return std::unexpected(bytes.error());
  if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') return std::unexpected(std::string("it is not an Ed25519 key"));
  PublicKey key;
  copy_into(key.key_id, *bytes, 2);
  copy_into(key.key, *bytes, 10);
  return key;
}

std::expected<DecodedSignature, std::string> parse_signature(std::string_view file_text) {
  auto lines = lines_of(file_text);
  if (lines.empty() || !lines[0].starts_with(kUntrustedPrefix)) {
    return std::unexpected(std::string("it does not begin with an untrusted comment line"));
  }
  // Lines after the fourth are ignored; only too few are an error.
  if (lines.size() < 4) return std::unexpected(fmt::format("it has {} lines, not 4", lines.size()));
  // 74 bytes are 2 of algorithm, 8 of key id and 64 of signature. The global signature has no such
  // header, so it is 64.
  auto signature = decode_line(lines[1], "signature line", 74);
  if (!signature) return std::unexpected(signature.error());
  if (!lines[2].starts_with(kTrustedPrefix)) return std::unexpected(std::string("its third line is not a trusted comment"));
  auto global = decode_line(lines[3], "global signature line", 64);
  if (!global) return std::unexpected(global.error());

  DecodedSignature decoded;
  std::uint8_t a = (*signature)[0];
  std::uint8_t b = (*signature)[1];
  // Only the case of the second letter tells the two forms apart.
  if (a == 'E' && b == 'D') {
    decoded.algorithm = SignatureAlgorithm::Prehashed;
  } else if (a == 'E' && b == 'd') {
    decoded.algorithm = SignatureAlgorithm::Legacy;
  } else {
    return std::unexpected(fmt::format("its algorithm {:02x}{:02x} is not one minisign signs with", a, b));
  }
  copy_into(decoded.key_id, *signature, 2);
  copy_into(decoded.signature, *signature, 10);
  // The comment is kept untrimmed, because the global signature covers its exact bytes.
  decoded.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  copy_into(decoded.global_signature, *global, 0);
  return decoded;
}

std::expected<void, std::string> verify_signature(const PublicKey& key, const DecodedSignature& signature,
                                                  std::span<const std::uint8_t> bytes) {
  // Comparing ids first lets the error name both keys; the id match by itself proves nothing about
  // the bytes.
  if (signature.key_id != key.key_id) {
    return std::unexpected(fmt::format("it was made with key {}, not with key {}", key_id_text(signature.key_id),
                                       key_id_text(key.key_id)));
  }
  if (!sodium_ready()) return std::unexpected(std::string("the signature library could not start"));

  std::span<const std::uint8_t> signed_bytes = bytes;
  // Declared outside the branch because signed_bytes may view it until the check below. Its 64
  // bytes set the hash length.
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
  if (signature.algorithm == SignatureAlgorithm::Prehashed) {
    ::crypto_generichash(digest.data(), digest.size(), bytes.data(), bytes.size(), nullptr, 0);
    signed_bytes = digest;
  }
  if (::crypto_sign_verify_detached(signature.signature.data(), signed_bytes.data(), signed_bytes.size(),
                                    key.key.data()) != 0) {
    return std::unexpected(std::string("the signature is not valid for these bytes"));
  }

  // The global signature covers the 64 raw signature bytes followed by the comment without its
  // prefix, so a 10-character comment makes a 74-byte message. This ties the comment to this one
  // signature.
  std::vector<std::uint8_t> global_message(signature.signature.begin(), signature.signature.end());
  global_message.insert(global_message.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (::crypto_sign_verify_detached(signature.global_signature.data(), global_message.data(), global_message.size(),
                                    key.key.data()) != 0) {
    return std::unexpected(std::string("the trusted comment's signature is not valid"));
  }
  return {};
}

}  // namespace signing
