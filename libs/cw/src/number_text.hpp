#pragma once
// Numbers in messages: the shortest text that reads back exactly, whole numbers with ".0"
// (7 gives "7.0"), exponents as in "1e20".

#include <string>

namespace cw {

std::string number_text(double value);

}  // namespace cw
