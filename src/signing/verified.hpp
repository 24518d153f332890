#pragma once
// The one signature check for everything the host downloads to run: web bundle archives and
// installer updates, both signed with the updater key.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "signing/minisign.hpp"

namespace signing {

// White space trimmed, then strict standard Base64 decoded, and the result must be UTF-8: how
// the key and signature texts are read. Fails with the decoder's or the UTF-8 check's own message.
std::expected<std::string, std::string> base64_text(std::string_view text);

// `signature_text` and `key_text` are Base64 of a minisign signature file and public-key file;
// an empty `key_text` (a build without an update key) refuses everything. `what` names the thing
// in the sentences: "bundle" or "installer".
std::expected<DecodedSignature, std::string> verified(std::span<const std::uint8_t> bytes,
                                                      std::string_view signature_text, std::string_view key_text,
                                                      std::string_view what);
std::expected<DecodedSignature, std::string> verified(std::string_view bytes, std::string_view signature_text,
                                                      std::string_view key_text, std::string_view what);

}  // namespace signing
