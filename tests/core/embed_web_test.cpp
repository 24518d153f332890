// The built-in asset table made from a page folder other than web/, as a build that names
// another folder makes it.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/embedded_assets.hpp"

namespace {

std::vector<std::uint8_t> file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(EmbedWeb, TheTableHoldsExactlyTheFilesOfTheNamedFolder) {
  const auto& assets = core::embedded_assets();
  std::vector<std::string> keys;
  for (const auto& entry : assets.entries()) keys.emplace_back(entry.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"/index.html", "/nested/part.js"}));
  for (const auto& key : keys) {
    auto bytes = assets.get(key);
    ASSERT_TRUE(bytes) << key;
    EXPECT_EQ(*bytes, file_bytes(PELLUCOR_PAGE_FOLDER + key)) << key;
  }
}

}  // namespace
