#pragma once
// ZIP archives made with libzip in the test.

#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

struct ZipEntry {
  std::string name;
  std::string content;
  bool stored = false;  // otherwise deflate
};

std::vector<std::uint8_t> make_zip(const std::vector<ZipEntry>& entries);

std::string text_of(const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> bytes_of(const std::string& text);

}  // namespace test_support
