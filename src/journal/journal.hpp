#pragma once
// The journal "journal.log" of the held-update folder: the host's one event log, one line per
// note, "{ms}\t{text}\n". Every part that changes what the host runs or serves writes its
// decisions to it; the page takes them with `update_journal_take`.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace journal {

struct Entry {
  std::uint64_t at;
  std::string text;
};

class Journal {
 public:
  explicit Journal(std::filesystem::path folder) : folder_(std::move(folder)) {}

  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path path() const { return folder_ / "journal.log"; }

  // Appends one journal line and copies it to standard error. Never fails towards the caller
  // and may be called from any thread.
  void note(std::string_view text) const;

  // Every entry as {"at","text"}, oldest first, and the journal emptied. A missing or
  // unreadable journal answers [] and is left alone.
  nlohmann::json take() const;

 private:
  std::filesystem::path folder_;
};

// The entries of a journal's text; lines that are not "{ms}\t{text}" are skipped.
std::vector<Entry> parse(std::string_view text);

}  // namespace journal
