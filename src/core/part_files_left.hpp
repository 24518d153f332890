#pragma once
// The part files an interrupted write left in the host's own folders (a crash, a kill, a power
// cut before the move into place) go when the program starts, before anything writes there.

#include <filesystem>

namespace core {

// Removes, without following a link, exactly the kinds of part file the host writes: the modem
// capture's in the data folder, the held installer's and its record's in "update", the bundle
// record's and archives' in "update/bundles", the regions' in "basemaps" and the received
// pictures' in the SSTV folders. A page's file of a similar name elsewhere stays. Only the
// running instance calls it: a second start ends before its setup hook.
void remove_part_files_left(const std::filesystem::path& data_folder);

}  // namespace core
