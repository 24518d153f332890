#include "journal/journal.hpp"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <mutex>
#include <optional>
#include <system_error>

#include <unistd.h>

#include <fmt/format.h>

#include "common/files.hpp"
#include "common/now_ms.hpp"
#include "common/regular_file.hpp"
#include "common/utf8.hpp"

namespace journal {
namespace {

// A bigger journal is removed whole before the next note.
constexpr std::uintmax_t kCap = 65536;

// One lock for the whole process: notes never interleave inside the file, and no note can
// fall between a take's read and its delete.
std::mutex& journal_lock() {
  static std::mutex lock;
  return lock;
}

// One line of UTF-8: a stray byte in one note must not make the whole journal unreadable.
std::string fold_line_breaks(std::string_view text) {
  std::string folded = common::lossy_utf8(text);
  for (char& c : folded) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return folded;
}

void append_line(const Journal& journal, const std::string& folded) {
  std::error_code ignored;
  std::filesystem::create_directories(journal.folder(), ignored);
  auto path = journal.path();
  std::error_code size_error;
  auto size = std::filesystem::file_size(path, size_error);
  // The whole older content goes at once; unlink never removes a folder in the way.
  if (!size_error && size > kCap) ::unlink(path.c_str());
  // Something planted at the name (a FIFO, a link) loses the note, as an unwritable journal does.
  auto file = common::open_own_for_append(path);
  if (!file) return;
  std::string line = fmt::format("{}\t{}\n", common::now_ms(), folded);
  [[maybe_unused]] auto written = ::write(file->fd.get(), line.data(), line.size());
}

std::optional<std::uint64_t> parse_millis(std::string_view digits) {
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

}  // namespace

void Journal::note(std::string_view text) const {
  std::string folded = fold_line_breaks(text);
  std::string err_line = fmt::format("update: {}\n", folded);
  std::fwrite(err_line.data(), 1, err_line.size(), stderr);
  std::lock_guard lock(journal_lock());
  append_line(*this, folded);
}

std::vector<Entry> parse(std::string_view text) {
  std::vector<Entry> entries;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    auto tab = line.find('\t');
    if (tab == std::string_view::npos) continue;
    auto at = parse_millis(line.substr(0, tab));
    if (!at) continue;
    entries.push_back({*at, std::string(line.substr(tab + 1))});
  }
  return entries;
}

nlohmann::json Journal::take() const {
  auto answer = nlohmann::json::array();
  std::lock_guard lock(journal_lock());
  auto file = path();
  auto text = common::read_own(file);
  if (!text || !common::is_utf8(*text)) return answer;
  ::unlink(file.c_str());
  for (auto& entry : parse(*text)) {
    nlohmann::json object = nlohmann::json::object();
    object["at"] = entry.at;
    object["text"] = std::move(entry.text);
    answer.push_back(std::move(object));
  }
  return answer;
}

}  // namespace journal
