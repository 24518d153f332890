#pragma once
// A downloaded web bundle that passed its checks, ready to serve: the manifest and a reader over
// the archive bytes, which stay in memory, read-only, for as long as any holder keeps it.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bundle/manifest.hpp"
#include "bundle/zip_reader.hpp"

namespace bundle {

class Loaded {
 public:
  // Signature over the whole archive (the updater key, `signature_text`), then ZIP, then
  // "bundle.json" and "index.html". Fails with the first refusal's text. Checks against a
  // record, the host or the built-in bundle are the caller's.
  static std::expected<std::shared_ptr<const Loaded>, std::string> open(std::vector<std::uint8_t> bytes,
                                                                         std::string_view public_key_text,
                                                                         std::string_view signature_text);

  const BundleManifest& manifest() const { return manifest_; }
  std::span<const std::uint8_t> bytes() const { return *bytes_; }

  // The entry of exactly this name, decompressed. Nothing for a missing entry, a folder entry
  // (name ending in "/" or "\") or one that cannot be read whole with a good CRC-32.
  std::optional<std::vector<std::uint8_t>> file(std::string_view name) const;

 private:
  Loaded(std::unique_ptr<const std::vector<std::uint8_t>> bytes, std::unique_ptr<ZipReader> reader,
         BundleManifest manifest)
      : bytes_(std::move(bytes)), reader_(std::move(reader)), manifest_(std::move(manifest)) {}

  std::unique_ptr<const std::vector<std::uint8_t>> bytes_;  // before reader_: outlives it
  std::unique_ptr<ZipReader> reader_;
  BundleManifest manifest_;
};

}  // namespace bundle
