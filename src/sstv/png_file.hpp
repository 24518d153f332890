#pragma once
// Received pictures and previews as PNG files: 8-bit RGB, rows filtered adaptively, written
// under "{name}.part" and moved over the final name only when complete.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace sstv {

// `pixels` in rows of `width` (0 counts as 1), 0x??RRGGBB; `height` rows are written, at least
// one and no more than the buffer holds whole. `fast` selects the fastest deflate setting (live
// previews), else zlib level 6. Fails with "could not make {folder}: {}" or "could not write
// {path}: {}"; never leaves a half-written file under the final name.
std::expected<void, std::string> write_png(const std::filesystem::path& path, std::span<const std::uint32_t> pixels,
                                           std::uint32_t width, std::uint32_t height, bool fast);

// Whether `name` is one write_png gives its part file ("{name}.png.part").
bool is_png_part_name(std::string_view name);

}  // namespace sstv
