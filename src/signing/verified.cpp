/*
 * Checks bytes against a signature and a key that both arrive as Base64 text. Each text is
 * unwrapped to the minisign file inside it, whose own lines are Base64 again and are decoded by
 * the parsers. The steps stop at the first failure, and each puts its own words in front of the
 * inner message, as in "the updater's public key could not be read: it has no key line".
 */
#include "signing/verified.hpp"

#include <fmt/format.h>

#include "common/base64.hpp"
#include "common/utf8.hpp"

namespace signing {

std::expected<std::string, std::string> base64_text(std::string_view text) {
  // Trimming comes first so that a line end after the text does not reach the decoder.
  auto bytes = common::base64_decode(common::trim_white_space(text));
  if (!bytes) return std::unexpected(bytes.error());
  std::string decoded(bytes->begin(), bytes->end());
  if (!common::is_utf8(decoded)) return std::unexpected(std::string("the decoded text is not UTF-8"));
  return decoded;
}

std::expected<DecodedSignature, std::string> verified(std::span<const std::uint8_t> bytes,
                                                      std::string_view signature_text, std::string_view key_text,
                                                      std::string_view what) {
  // A key problem is reported before a signature problem. A build given no key trusts nothing.
  if (common::trim_white_space(key_text).empty()) return std::unexpected(std::string("this build has no update key"));
  auto key_file = base64_text(key_text);
  if (!key_file) return std::unexpected(fmt::format("the updater's public key could not be read: {}", key_file.error()));
  auto key = parse_public_key(*key_file);
  if (!key) return std::unexpected(fmt::format("the updater's public key could not be read: {}", key.error()));
  auto signature_file = base64_text(signature_text);
  if (!signature_file) {
    return std::unexpected(fmt::format("the signature could not be read: {}", signature_file.error()));
  }
  auto signature = parse_signature(*signature_file);
  if (!signature) return std::unexpected(fmt::format("the signature could not be read: {}", signature.error()));
  // Both signatures have to pass before anything is returned, so a caller that gets a trusted
  // comment gets one the key has signed.
  if (auto checked = verify_signature(*key, *signature, bytes); !checked) {
    return std::unexpected(fmt::format("the signature does not match the {}: {}", what, checked.error()));
  }
  return *std::move(signature);
}

std::expected<DecodedSignature, std::string> verified(std::string_view bytes, std::string_view signature_text,
                                                      std::string_view key_text, std::string_view what) {
  // Views the same characters as bytes without copying them. The span argument selects the
  // overload above, so this does not call itself.
  return verified(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), signature_text,
                  key_text, what);
}

}  // namespace signing
