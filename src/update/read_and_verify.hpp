#pragma once
// The last check of a held installer before it runs: complete, signed by the updater key, and
// signed as the version its record names.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "update/held_manifest.hpp"

namespace update {

// The signature of an installer, checked with the updater key over `bytes`, must name the
// version it is offered as in its trusted comment ("version:{}"). Fails with the refusal.
std::expected<void, std::string> verify_installer(std::string_view bytes, std::string_view signature_text,
                                                  std::string_view version, std::string_view key_text);

// Reads the opened "held-setup.exe" (`fd`, left open) and answers its bytes, or the refusal.
std::expected<std::vector<std::uint8_t>, std::string> read_and_verify(int fd, const HeldManifest& record,
                                                                      std::string_view key_text);

// The version named by a trusted comment's first TAB-separated piece "version:{}", if any.
std::optional<std::string> signed_version(std::string_view trusted_comment);

}  // namespace update
