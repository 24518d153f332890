#pragma once
// Part files an interrupted write left behind (a crash, a kill, a power cut before the move into
// place) are removed at the next start, from the host's own folders and by the kinds of name the
// host itself writes there: nothing else is touched, and no link is followed.

#include <filesystem>
#include <functional>
#include <string_view>

namespace common {

// Removes every regular file directly in `base` / `inside` whose name `ours` accepts. `base` is
// taken as it is (a data folder that is itself a link still works); every part of `inside` is
// opened without following a link, and a link or anything but a folder there removes nothing.
// A link, folder or other file that is not a regular file stays, whatever its name; failures
// are passed over (the next start tries again).
void remove_part_files(const std::filesystem::path& base, const std::filesystem::path& inside,
                       const std::function<bool(std::string_view name)>& ours);

}  // namespace common
