#pragma once
// Removing received files from the pictures folder: by name, or everything older than ten
// minutes by the page's clock that the page does not keep. Files that cannot go are passed over.

#include <filesystem>
#include <string>
#include <vector>

namespace sstv {

// Removes each named file of the pictures folder; refused and missing names are passed over.
void delete_files(const std::filesystem::path& root, const std::vector<std::string>& names);

// Removes every regular file of the pictures folder not named in `keep` whose name does not
// begin with a time (ms, before the first '-') less than ten minutes before `now`.
void sweep(const std::filesystem::path& root, const std::vector<std::string>& keep, double now);

// Older than this (ms), by the number a received file's name begins with, it is swept.
inline constexpr double kSweepAgeMs = 600000;

}  // namespace sstv
