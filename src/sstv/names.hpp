#pragma once
// File names made from text that came from outside: a name the page or the user chose, and a
// mode's name in the names of received pictures.

#include <string>
#include <string_view>

namespace sstv {

// Keeps letters and digits of any script, spaces, '.', '_' and '-'; everything else becomes a
// space, runs of white space one space, and leading and trailing dots and spaces go. Nothing
// left gives `fallback`.
std::string safe_name(std::string_view name, std::string_view fallback);

// The mode name in lower case (full Unicode lower-casing), each character other than 'a'-'z'
// and '0'-'9' a '-', runs of '-' one, none at either end: "Robot 36" gives "robot-36".
std::string slug(std::string_view mode_name);

}  // namespace sstv
