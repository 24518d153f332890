#pragma once

#include <expected>
#include <string>

namespace common {

// What an operation that can fail answers: its value, or the error text. An error text is a
// lower-case fragment without a full stop that names what went wrong ("it is not UTF-8 text",
// "no answer in 5 s"); each caller that knows more puts its own context in front ("the installer
// could not be read: {}"), so the text the page or the journal finally gets reads from the
// outermost step to the cause.
template <class T>
using Result = std::expected<T, std::string>;

}  // namespace common
