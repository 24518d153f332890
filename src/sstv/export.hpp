#pragma once
// A picture's whole sound, as sending would play it, written as a 16-bit mono WAV file at
// 12000 Hz into the export folder, which keeps only the latest export.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "sstv/send_options.hpp"

namespace sstv {

inline constexpr std::uint32_t kExportRate = 12000;

struct Exported {
  std::string uri;   // its "sstv" address
  std::string path;  // bytes that are not UTF-8 replaced
};

// Fails with "Could not send the picture: {}" holding the request's text, or "could not make
// the sound: {}"; a partial file stays after a failure while writing.
std::expected<Exported, std::string> export_sound(const std::filesystem::path& root, const SendOptions& options,
                                                  std::string_view name);

}  // namespace sstv
