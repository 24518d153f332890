/*
 * Hands out an installer's bytes after they pass a size check, a signature check and a version
 * check, in that order. The fd route reads the file, compares its length with the record and then
 * uses the same signature and version check that a fresh download goes through. Each failure ends
 * the chain with a text for the user.
 */
#include "update/read_and_verify.hpp"

#include <fmt/format.h>

#include "common/files.hpp"
#include "signing/verified.hpp"
#include "update/version.hpp"

namespace update {
namespace {

// Two texts that both parse are compared by value, so "v1.2.0" matches "1.2.0". If either does not
// parse, the texts must be identical.
bool same_version(std::string_view signed_text, std::string_view record_text) {
  auto a = parse_version(signed_text);
  auto b = parse_version(record_text);
  if (a && b) return *a == *b;
  return signed_text == record_text;
}

}  // namespace

std::optional<std::string> signed_version(std::string_view trusted_comment) {
  constexpr std::string_view kPrefix = "version:";
  for (;;) {
    auto tab = trusted_comment.find('\t');
    std::string_view piece = trusted_comment.substr(0, tab);
    // Takes the first piece with the prefix, wherever it stands: "timestamp:5\tversion:1.2.0"
    // gives "1.2.0". A bare "version:" gives an empty string, not nullopt.
    if (piece.starts_with(kPrefix)) return std::string(piece.substr(kPrefix.size()));
    if (tab == std::string_view::npos) return std::nullopt;
    trusted_comment.remove_prefix(tab + 1);
  }
}

std::expected<void, std::string> verify_installer(std::string_view bytes, std::string_view signature_text,
                                                  std::string_view version, std::string_view key_text) {
  auto signature = signing::verified(bytes, signature_text, key_text, "installer");
  if (!signature) return std::unexpected(signature.error());
  // The version is read from the result of the signature check, so an unverified comment is not
  // consulted.
  auto signed_as = signed_version(signature->trusted_comment);
  if (!signed_as) return std::unexpected(std::string("the signature names no version"));
  if (!same_version(*signed_as, version)) {
    return std::unexpected(fmt::format("the signature is for version {}, not {}", *signed_as, version));
  }
  return {};
}

std::expected<std::vector<std::uint8_t>, std::string> read_and_verify(int fd, const HeldManifest& record,
                                                                      std::string_view key_text) {
  auto text = common::read_whole(fd);
  if (!text) return std::unexpected(fmt::format("the installer could not be read: {}", text.error()));
  // Comes before the signature check so that a truncated file is reported by its byte counts.
  if (text->size() != record.size) {
    return std::unexpected(
        fmt::format("the installer is {} bytes, not the {} that were downloaded", text->size(), record.size));
  }
  if (auto verified = verify_installer(*text, record.signature, record.version, key_text); !verified) {
    return std::unexpected(verified.error());
  }
  return std::vector<std::uint8_t>(text->begin(), text->end());
}

}  // namespace update
