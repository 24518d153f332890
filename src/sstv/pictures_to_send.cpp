/*
 * Stores the one picture that waits to be sent, either from Base64 text or from a file on disk,
 * and answers the address it is stored under. Both ways empty their folder with fresh, create a
 * file named after the current millisecond with write_all, and build the answer with address_of.
 * take_photo first picks a Kind by the file's extension, and read_picture then holds the content
 * to that same Kind. Failures travel up as texts, to which the two public functions add what was
 * being done.
 */
#include "sstv/pictures_to_send.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>

#include <fmt/format.h>

#include "common/atomic_file.hpp"
#include "common/base64.hpp"
#include "common/now_ms.hpp"
#include "common/os_error.hpp"
#include "common/regular_file.hpp"
#include "common/utf8.hpp"
#include "sstv/folders.hpp"

namespace sstv {
namespace {

// One accepted extension, written in lower case without its dot as extension_of gives it, with the
// format name used in error texts and a test of the file's first bytes. A format with two
// extensions takes two entries.
struct Kind {
  std::string_view extension;
  std::string_view name;
  bool (*starts)(std::string_view bytes);
};

// A WebP file has a four-byte size between "RIFF" and "WEBP", hence the offset 8 and the need for
// 12 bytes; the length test comes first because substr throws when the offset lies past the end.
constexpr std::array<Kind, 6> kKinds = {{
    {"png", "PNG", [](std::string_view b) { return b.starts_with("\x89PNG\r\n\x1a\n"); }},
    {"jpg", "JPEG", [](std::string_view b) { return b.starts_with("\xFF\xD8\xFF"); }},
    {"jpeg", "JPEG", [](std::string_view b) { return b.starts_with("\xFF\xD8\xFF"); }},
    {"gif", "GIF", [](std::string_view b) { return b.starts_with("GIF87a") || b.starts_with("GIF89a"); }},
    {"webp", "WebP", [](std::string_view b) { return b.size() >= 12 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP"; }},
    {"bmp", "BMP", [](std::string_view b) { return b.starts_with("BM"); }},
}};

// The file name's extension in lower case: the part after its last '.', none when the name
// has no '.' or only a leading one.
std::optional<std::string> extension_of(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const auto dot = name.rfind('.');
  // "a.b.PNG" goes on to give "png" and ".png" gives none. "photo." gives an empty extension,
  // which matches no Kind.
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  std::string extension = name.substr(dot + 1);
  if (!common::is_utf8(extension)) return std::nullopt;
  // Only ASCII letters change, whatever the locale, which is enough to match the table.
  for (char& c : extension)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return extension;
}

// Empties a folder of ours and makes it again.
std::expected<void, std::string> fresh(const std::filesystem::path& folder) {
  std::error_code ignored, made;
  std::filesystem::remove_all(folder, ignored);
  // A folder that already exists is no error here, so only a folder that cannot be made is
  // reported.
  std::filesystem::create_directories(folder, made);
  if (made) return std::unexpected(common::os_error(made.value()));
  return {};
}

// The picture's bytes and permission bits, read from the opened descriptor so that what is
// checked is what is read.
std::expected<std::pair<std::string, mode_t>, std::string> read_picture(const std::string& path, const Kind& kind) {
  auto in = common::open_regular(path);
  if (!in) return std::unexpected(in.error());
  // Refuses a large file before reading any of it. The same test inside the loop catches a file
  // that grows while it is read; exactly 64 MiB still passes both.
  if (static_cast<std::uintmax_t>(in->info.st_size) > kPhotoLimit)
    return std::unexpected(fmt::format("it is larger than {} MiB", kPhotoLimit >> 20));
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(in->fd.get(), buffer, sizeof buffer);
    // A signal arrived before any data did, so the read is simply tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(common::os_error(errno));
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
    if (bytes.size() > kPhotoLimit) return std::unexpected(fmt::format("it is larger than {} MiB", kPhotoLimit >> 20));
  }
  if (!kind.starts(bytes)) return std::unexpected(fmt::format("it is not a {} picture", kind.name));
  // The mask drops the file type bits and keeps the permission, set-ID and sticky bits, the part
  // fchmod takes.
  return std::pair{std::move(bytes), in->info.st_mode & 07777};
}

// Writes a new file in a folder just emptied, 0666 before the umask; `exact` gives it a copied
// file's permission bits. Something planted under the name meanwhile is not written through.
std::expected<void, std::string> write_all(const std::filesystem::path& path, std::string_view bytes,
                                           std::optional<mode_t> exact = std::nullopt) {
  auto created = common::create_new(path, 0666);
  if (!created) return std::unexpected(created.error());
  common::OwnedFd out(*created);
  // One write may accept fewer bytes than offered, so the view shrinks by what was taken until
  // nothing is left.
  while (!bytes.empty()) {
    const ssize_t n = ::write(out.get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(common::os_error(errno));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  // fchmod is not subject to the umask: with umask 022 the file is created as 0644, yet a source
  // of mode 0664 still gets 0664 here.
  if (exact && ::fchmod(out.get(), *exact) != 0) return std::unexpected(common::os_error(errno));
  return {};
}

}  // namespace

std::expected<std::string, std::string> keep_picture(const std::filesystem::path& root, std::string_view png_base64) {
  // Decoded before the folder is emptied, so bad Base64 leaves the previous picture in place.
  auto bytes = common::base64_decode(png_base64);
  if (!bytes) return std::unexpected(bytes.error());
  const auto folder = Folders::folder(root, Folder::Send);
  if (auto made = fresh(folder); !made) return std::unexpected(made.error());
  const std::string name = fmt::format("picture-{}.png", common::now_ms());
  const std::string_view content(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (auto written = write_all(folder / name, content); !written)
    return std::unexpected(fmt::format("the picture could not be kept: {}", written.error()));
  return address_of(Folder::Send, name);
}

std::expected<std::string, std::string> take_photo(const std::filesystem::path& root, const std::string& path) {
  const auto extension = extension_of(path);
  const Kind* kind = nullptr;
  // The table's extensions are all different, so at most one entry matches. A kind that was found
  // also proves that extension holds a value, which the name below relies on.
  for (const auto& k : kKinds)
    if (extension && *extension == k.extension) kind = &k;
  if (!kind) return std::unexpected(std::string("That is not a picture this can read: pick a PNG, JPEG, GIF, WebP or BMP."));
  const auto folder = Folders::folder(root, Folder::Picked);
  if (auto made = fresh(folder); !made) return std::unexpected(made.error());
  const std::string name = fmt::format("picked-{}.{}", common::now_ms(), *extension);
  auto picture = read_picture(path, *kind);
  if (!picture) return std::unexpected(fmt::format("could not read {}: {}", path, picture.error()));
  if (auto written = write_all(folder / name, picture->first, picture->second); !written)
    return std::unexpected(fmt::format("could not read {}: {}", path, written.error()));
  return address_of(Folder::Picked, name);
}

}  // namespace sstv
