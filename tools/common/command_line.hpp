#pragma once
// A tool's command line read against the table of its options, in order: an option by its name
// (with the argument after it as its value, when it takes one), every other argument offered to
// the tool's own rule, the first fault as the error.

#include <concepts>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/number_arg.hpp"

namespace tools {

struct Option {
  std::string_view name;
  bool takes_value = false;
  // Stores the value (empty for a flag); its error is the fault.
  std::function<std::expected<void, std::string>(std::string_view value)> set;
};

// An option without a value.
Option flag(std::string_view name, std::function<void()> effect);
// An option whose value is kept as written.
Option text(std::string_view name, std::string& value);
// An option whose value is a number in `range` (number_arg's errors).
Option number(std::string_view name, Range range, double& value);

// An option whose value is a whole number in `range` (whole_arg's errors).
template <std::unsigned_integral T>
Option whole(std::string_view name, Range range, T& value) {
  return {name, true, [name, range, &value](std::string_view text) -> std::expected<void, std::string> {
            const auto number = whole_arg(name, text, range);
            if (!number) return std::unexpected(number.error());
            value = static_cast<T>(*number);
            return {};
          }};
}

// Takes an argument that is not an option, or answers false when the tool has no room for it.
using Positional = std::function<bool(std::string_view arg)>;

// One file name: the first argument that does not start with "-", while `path` is still empty.
Positional file(std::string& path);
// One argument of any text, "-" (standard input) included but not other option-like ones.
Positional once(std::optional<std::string>& value);

// Errors: "{option} needs a value", the option's own, "unknown option {arg} (try --help)" and
// "unexpected argument {arg} (try --help)" for what `positional` does not take.
std::expected<void, std::string> read_args(int argc, char** argv, std::span<const Option> options,
                                           const Positional& positional);

// "{what} is missing (try --help)".
std::string missing(std::string_view what);

}  // namespace tools
