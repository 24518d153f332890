#pragma once
// What every command-line tool answers the same way. -h or --help anywhere prints the help on
// standard output with status 0. Bad input (an argument, a file one names, what that file
// holds) gets one line on standard error naming the tool, the thing and the fault, and status
// 2; work that fails once its input was accepted (a write, a database the library refuses)
// gets one such line and status 1.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tools {

inline constexpr int kFailed = 1;
inline constexpr int kRefused = 2;

class Tool {
 public:
  // `help`: the usage line, then a line per option, ending in a line feed.
  constexpr Tool(std::string_view name, std::string_view help) : name_(name), help_(help) {}

  static bool asked_for_help(int argc, char** argv);
  // The help on standard output; gives 0.
  int help() const;
  // "{name}: {text}", or "{name}: {subject}: {text}", on standard error; give 2.
  int refuse(std::string_view text) const;
  int refuse(std::string_view subject, std::string_view text) const;
  // The same lines; give 1.
  int fail(std::string_view text) const;
  int fail(std::string_view subject, std::string_view text) const;

 private:
  std::string_view name_;
  std::string_view help_;
};

// The arguments after the program's name, one at a time.
class Args {
 public:
  Args(int argc, char** argv) : at_(argv + (argc > 0 ? 1 : 0)), end_(argv + argc) {}

  // The next argument; none after the last.
  std::optional<std::string_view> next();
  // The next argument as the value of `option`: "{option} needs a value" after the last.
  std::expected<std::string_view, std::string> value_of(std::string_view option);

 private:
  char** at_;
  char** end_;
};

// "unknown option {arg} (try --help)", or "unexpected argument {arg} (try --help)".
std::string unexpected_argument(std::string_view arg);
// "{what} is missing (try --help)".
std::string missing(std::string_view what);

}  // namespace tools
