#pragma once
// The journal "journal.log": one line per note, "{ms}\t{text}\n". HeldStore::note writes it.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace held {

inline constexpr std::uintmax_t kJournalCap = 65536;

struct JournalEntry {
  std::uint64_t at;
  std::string text;
};

std::filesystem::path journal_path(const std::filesystem::path& held_folder);

// The entries of a journal's text; lines that are not "{ms}\t{text}" are skipped.
std::vector<JournalEntry> parse_journal(std::string_view text);

// Body of `update_journal_take`: every entry as {"at","text"}, oldest first, and the journal
// emptied. Never fails: a missing or unreadable journal answers [] and is left alone.
std::expected<nlohmann::json, std::string> update_journal_take(const std::filesystem::path& held_folder);

}  // namespace held
