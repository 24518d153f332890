#include "common/tool.hpp"

#include <cstdio>

#include <fmt/format.h>

namespace tools {

bool Tool::asked_for_help(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "-h" || arg == "--help") return true;
  }
  return false;
}

int Tool::help() const {
  fmt::print(stdout, "{}", help_);
  return 0;
}

int Tool::refuse(std::string_view text) const {
  fmt::print(stderr, "{}: {}\n", name_, text);
  return kRefused;
}

int Tool::refuse(std::string_view subject, std::string_view text) const {
  fmt::print(stderr, "{}: {}: {}\n", name_, subject, text);
  return kRefused;
}

int Tool::fail(std::string_view text) const {
  fmt::print(stderr, "{}: {}\n", name_, text);
  return kFailed;
}

int Tool::fail(std::string_view subject, std::string_view text) const {
  fmt::print(stderr, "{}: {}: {}\n", name_, subject, text);
  return kFailed;
}

std::optional<std::string_view> Args::next() {
  if (at_ == end_) return std::nullopt;
  return std::string_view(*at_++);
}

std::expected<std::string_view, std::string> Args::value_of(std::string_view option) {
  if (auto value = next()) return *value;
  return std::unexpected(fmt::format("{} needs a value", option));
}

std::string unexpected_argument(std::string_view arg) {
  if (arg.size() > 1 && arg.starts_with('-')) return fmt::format("unknown option {} (try --help)", arg);
  return fmt::format("unexpected argument {} (try --help)", arg);
}

std::string missing(std::string_view what) { return fmt::format("{} is missing (try --help)", what); }

}  // namespace tools
