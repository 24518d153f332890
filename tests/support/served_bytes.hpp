#pragma once
// What a scheme response serves: its body, or the stretch of its opened file that WebKit would
// read.

#include <unistd.h>

#include <string>

#include "shell/scheme.hpp"

namespace test_support {

inline std::string served_bytes(const shell::SchemeResponse& response) {
  if (!response.file) return std::string(response.body.begin(), response.body.end());
  std::string bytes(response.file_length, '\0');
  const ssize_t n =
      ::pread(response.file->get(), bytes.data(), bytes.size(), static_cast<off_t>(response.file_offset));
  bytes.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  return bytes;
}

}  // namespace test_support
