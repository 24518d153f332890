/*
 * Turns downloaded archive bytes into an object that can be served, or into the text of the first
 * check that failed. Loaded::open is the way in, as the constructor is private, so a holder of a
 * Loaded can rely on a verified signature, a complete manifest and an index.html entry. After that
 * nothing in the object changes, and file() reads single entries from the archive on demand.
 */
#include "bundle/loaded.hpp"

#include <fmt/format.h>

#include "common/utf8.hpp"
#include "signing/verified.hpp"

namespace bundle {
namespace {

constexpr std::string_view kManifestName = "bundle.json";

}  // namespace

std::expected<std::shared_ptr<const Loaded>, std::string> Loaded::open(std::vector<std::uint8_t> bytes,
                                                                        std::string_view public_key_text,
                                                                        std::string_view signature_text) {
  // Comes first, so the ZIP and JSON readers below work only on bytes the key has signed.
  if (auto signature = signing::verified(bytes, signature_text, public_key_text, "bundle"); !signature) {
    return std::unexpected(signature.error());
  }
  // The vector sits on the heap because the reader works over its bytes: moving the unique_ptr
  // into the object later leaves the vector where it is.
  auto kept = std::make_unique<const std::vector<std::uint8_t>>(std::move(bytes));
  auto reader = ZipReader::open(*kept);
  if (!reader) return std::unexpected(fmt::format("it is not a zip archive: {}", reader.error()));

  auto manifest_bytes = (*reader)->read(kManifestName);
  if (!manifest_bytes) {
    if (manifest_bytes.error().missing) return std::unexpected(fmt::format("it holds no {}", kManifestName));
    return std::unexpected(fmt::format("its {} could not be read: {}", kManifestName, manifest_bytes.error().text));
  }
  std::string manifest_text(manifest_bytes->begin(), manifest_bytes->end());
  if (!common::is_utf8(manifest_text)) {
    return std::unexpected(fmt::format("its {} could not be read: {}", kManifestName, "it is not UTF-8 text"));
  }
  auto manifest = parse_manifest(manifest_text);
  if (!manifest) return std::unexpected(fmt::format("its {} does not parse: {}", kManifestName, manifest.error()));
  if (!is_complete(*manifest)) return std::unexpected(fmt::format("its {} is incomplete", kManifestName));
  if (!(*reader)->contains("index.html")) return std::unexpected(std::string("it holds no index.html"));

  // std::make_shared could not reach the private constructor.
  return std::shared_ptr<const Loaded>(new Loaded(std::move(kept), *std::move(reader), *std::move(manifest)));
}

std::optional<std::vector<std::uint8_t>> Loaded::file(std::string_view name) const {
  if (name.empty() || name.ends_with('/') || name.ends_with('\\')) return std::nullopt;
  auto content = reader_->read(name);
  if (!content) return std::nullopt;
  return *std::move(content);
}

}  // namespace bundle
