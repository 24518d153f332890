/*
 * Connects a tool's options with the variables they fill. The builders capture a reference to the
 * caller's variable inside a function, and read_args walks through the arguments and calls the
 * function that fits. The variables must therefore outlive the table, and options read before a
 * fault have already taken effect when the error comes back.
 */
#include "common/command_line.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace tools {
namespace {

std::string unexpected_argument(std::string_view arg) {
  // A lone "-" is not called an option, since it commonly stands for standard input.
  if (arg.size() > 1 && arg.starts_with('-')) return fmt::format("unknown option {} (try --help)", arg);
  return fmt::format("unexpected argument {} (try --help)", arg);
}

}  // namespace

Option flag(std::string_view name, std::function<void()> effect) {
  return {name, false, [effect = std::move(effect)](std::string_view) -> std::expected<void, std::string> {
            effect();
            return {};
          }};
}

Option text(std::string_view name, std::string& value) {
  return {name, true, [&value](std::string_view text) -> std::expected<void, std::string> {
            value = text;
            return {};
          }};
}

Option number(std::string_view name, Range range, double& value) {
  return {name, true, [name, range, &value](std::string_view text) -> std::expected<void, std::string> {
            const auto number = number_arg(name, text, range);
            if (!number) return std::unexpected(number.error());
            value = *number;
            return {};
          }};
}

Positional file(std::string& path) {
  return [&path](std::string_view arg) {
    // A second file name is turned down as well, which read_args reports as an unexpected
    // argument. Unlike in once, "-" is not taken here.
    if (arg.starts_with('-') || !path.empty()) return false;
    path = arg;
    return true;
  };
}

Positional once(std::optional<std::string>& value) {
  return [&value](std::string_view arg) {
    if ((arg.starts_with('-') && arg.size() > 1) || value) return false;
    value = std::string(arg);
    return true;
  };
}

std::expected<void, std::string> read_args(int argc, char** argv, std::span<const Option> options,
                                           const Positional& positional) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Names must match in full, so "--rate=8000" is not split at the equals sign and finds no
    // option.
    const auto option = std::ranges::find(options, arg, &Option::name);
    if (option == options.end()) {
      if (!positional(arg)) return std::unexpected(unexpected_argument(arg));
      continue;
    }
    std::string_view value;
    if (option->takes_value) {
      // The next argument is the value whatever it looks like: "-o --kiss" names a file "--kiss".
      // As the last argument, the option moves i to argc and is refused.
      if (++i == argc) return std::unexpected(fmt::format("{} needs a value", arg));
      value = argv[i];
    }
    if (auto set = option->set(value); !set) return set;
  }
  return {};
}

std::string missing(std::string_view what) { return fmt::format("{} is missing (try --help)", what); }

}  // namespace tools
