#pragma once
// An operating-system error as every message of the host and its tools shows it: the system's
// description, then the number, "No such file or directory (os error 2)".

#include <string>
#include <system_error>

#include <fmt/format.h>

namespace os_error {

// The category's message is thread-safe, unlike std::strerror's shared buffer.
inline std::string text(int code) {
  return fmt::format("{} (os error {})", std::generic_category().message(code), code);
}

inline std::string text(const std::error_code& error) {
  return fmt::format("{} (os error {})", error.message(), error.value());
}

}  // namespace os_error
