#pragma once
// What every command-line tool answers the same way. -h or --help anywhere prints the help on
// standard output with status 0. Bad input (an argument, a file one names, what that file
// holds) gets one line on standard error naming the tool, the thing and the fault, and status
// 2; work that fails once its input was accepted (a write, a database the library refuses)
// gets one such line and status 1.

#include <expected>
#include <string>
#include <string_view>

namespace tools {

inline constexpr int kFailed = 1;
inline constexpr int kRefused = 2;

class Tool {
 public:
  // `help`: the usage line, then a line per option, ending in a line feed.
  constexpr Tool(std::string_view name, std::string_view help) : name_(name), help_(help) {}

  // Reads the command line with `parse` and hands what it read to `body`, whose status ends the
  // run: 0 once the help is printed, 2 once a fault in the command line is refused.
  template <class Options>
  int run(int argc, char** argv, std::expected<Options, std::string> (*parse)(int, char**),
          int (*body)(const Options&)) const {
    if (asked_for_help(argc, argv)) return help();
    const auto options = parse(argc, argv);
    if (!options) return refuse(options.error());
    return body(*options);
  }

  // "{name}: {text}", or "{name}: {subject}: {text}", on standard error; give 2.
  int refuse(std::string_view text) const;
  int refuse(std::string_view subject, std::string_view text) const;
  // The same lines; give 1.
  int fail(std::string_view text) const;
  int fail(std::string_view subject, std::string_view text) const;

 private:
  static bool asked_for_help(int argc, char** argv);
  int help() const;
  int say(std::string_view text, int status) const;

  std::string_view name_;
  std::string_view help_;
};

}  // namespace tools
