#include "held/verified.hpp"

#include <fmt/format.h>

#include "held/text.hpp"

namespace held {

std::expected<DecodedSignature, std::string> verified(std::span<const std::uint8_t> bytes,
                                                      std::string_view signature_text, std::string_view key_text,
                                                      std::string_view what) {
  // A key problem is reported before a signature problem.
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
  if (auto checked = verify_signature(*key, *signature, bytes); !checked) {
    return std::unexpected(fmt::format("the signature does not match the {}: {}", what, checked.error()));
  }
  return *std::move(signature);
}

std::expected<DecodedSignature, std::string> verified(std::string_view bytes, std::string_view signature_text,
                                                      std::string_view key_text, std::string_view what) {
  return verified(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), signature_text,
                  key_text, what);
}

}  // namespace held
