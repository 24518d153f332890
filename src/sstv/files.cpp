/*
 * Unlinks files of the pictures folder, either by name or by the age their names tell. A failed
 * unlink is ignored, and an error while reading the folder ends the sweep without a report. Age
 * comes from the number in the name, not from the file's own times, so the caller's clock must
 * match the one that named the files.
 */
#include "sstv/files.hpp"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <system_error>

#include "common/utf8.hpp"
#include "sstv/folders.hpp"

namespace sstv {
namespace {

// A decimal floating-point number filling the whole text: an optional sign, digits with an
// optional point and exponent, or "inf", "infinity" and "nan" in any case.
std::optional<double> number(std::string_view text) {
  // from_chars takes no leading plus sign, so one is removed here.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.starts_with('+')) return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

void delete_files(const std::filesystem::path& root, const std::vector<std::string>& names) {
  for (const auto& name : names) {
    if (auto path = Folders::path(root, Folder::Pictures, name)) ::unlink(path->c_str());
  }
}

void sweep(const std::filesystem::path& root, const std::vector<std::string>& keep, double now) {
  std::error_code error;
  const std::filesystem::directory_iterator end;
  for (std::filesystem::directory_iterator it(Folders::folder(root, Folder::Pictures), error); !error && it != end;
       it.increment(error)) {
    const std::string name = common::lossy_utf8(it->path().filename().string());
    if (std::find(keep.begin(), keep.end(), name) != keep.end()) continue;
    std::error_code unreadable;
    if (!it->is_regular_file(unreadable)) continue;  // follows links
    // Without a '-' the whole name is parsed, so "123.png" is no number and goes.
    const auto started = number(std::string_view(name).substr(0, name.find('-')));
    // Written as a negation so that a NaN age also removes the file. With now at 1600000,
    // "1000000-" is exactly 600000 old and goes, while "1000001-" stays.
    if (!started || !(now - *started < kSweepAgeMs)) ::unlink(it->path().c_str());
  }
}

}  // namespace sstv
