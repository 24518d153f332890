#include "external/download_name.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include <fmt/format.h>

#include "common/os_error.hpp"
#include "common/scope_exit.hpp"
#include "common/utf8.hpp"

namespace external {

namespace {

// Characters that never belong in a kept name: controls, and the marks that reorder what
// follows them so that a name reads otherwise than it ends ("txt.exe" shown as "exe.txt").
bool dropped(char32_t c) {
  return c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0) || c == 0x200e || c == 0x200f ||
         (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

// The code points of valid UTF-8, in order.
template <typename Visit>
void each_code_point(std::string_view text, Visit visit) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
    char32_t c = length == 1 ? lead : lead & (0x7f >> length);
    for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3f);
    visit(c, text.substr(i, length));
    i += length;
  }
}

// The longest start of `text` of at most `bytes` bytes that ends between two characters.
std::string_view cut_utf8(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) --end;
  return text.substr(0, end);
}

bool trimmed(char c) { return c == '.' || c == ' '; }

}  // namespace

std::string plain_file_name(std::string_view suggested) {
  const std::string valid = common::lossy_utf8(suggested);
  std::string_view last = valid;
  if (auto slash = last.find_last_of("/\\"); slash != std::string_view::npos) last.remove_prefix(slash + 1);

  std::string name;
  each_code_point(last, [&name](char32_t c, std::string_view bytes) {
    if (!dropped(c)) name.append(bytes);
  });
  std::string_view kept = common::trim_white_space(name);
  while (!kept.empty() && trimmed(kept.front())) kept = common::trim_white_space(kept.substr(1));
  while (!kept.empty() && trimmed(kept.back())) kept = common::trim_white_space(kept.substr(0, kept.size() - 1));
  if (kept.empty()) return std::string(kUnnamedDownload);
  if (kept.size() <= kMaxDownloadNameBytes) return std::string(kept);

  // A cut must not leave a different ending that looks like an extension: keep a short
  // extension whole, or else keep no dot at all.
  if (auto dot = kept.rfind('.'); dot != std::string_view::npos && kept.size() - dot <= kMaxKeptExtensionBytes) {
    const std::string_view extension = kept.substr(dot);
    return std::string(cut_utf8(kept.substr(0, dot), kMaxDownloadNameBytes - extension.size())) +
           std::string(extension);
  }
  std::string cut(cut_utf8(kept, kMaxDownloadNameBytes));
  for (char& c : cut) {
    if (c == '.') c = '_';
  }
  return cut;
}

std::string numbered_name(std::string_view name, int number) {
  if (number == 0) return std::string(name);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return fmt::format("{} ({})", name, number);
  return fmt::format("{} ({}){}", name.substr(0, dot), number, name.substr(dot));
}

std::expected<ReservedDownload, std::string> reserve_download(const std::filesystem::path& folder,
                                                              std::string_view name) {
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return std::unexpected(fmt::format("failed to open the downloads folder: {}", common::os_error(errno)));
  common::ScopeExit close_dir([dir] { ::close(dir); });

  for (int number = 0; number <= kMaxDownloadNumber; ++number) {
    const std::string file = numbered_name(name, number);
    const std::string part = file + std::string(kPartSuffix);
    const int fd = ::openat(dir, file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return std::unexpected(fmt::format("failed to create {}: {}", file, common::os_error(errno)));
    }
    ::close(fd);
    struct stat seen {};
    if (::fstatat(dir, part.c_str(), &seen, AT_SYMLINK_NOFOLLOW) == 0) {
      ::unlinkat(dir, file.c_str(), 0);  // the empty file just made: the name is taken by a part file
      continue;
    }
    return ReservedDownload{folder / file, folder / part};
  }
  return std::unexpected(
      fmt::format("failed to find a free name for {}: {} numbered names are taken", name, kMaxDownloadNumber));
}

}  // namespace external
