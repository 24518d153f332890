// A sound in the blocks a player takes: a tenth of a second each, the last one short, then
// nothing.

#include <gtest/gtest.h>

#include "sending/chunks.hpp"
#include "sstv_modem/sound.hpp"

namespace sending {
namespace {

TEST(Chunks, BlocksOfATenthOfASecond) {
  EXPECT_EQ(block_size(48000), 4800u);
  EXPECT_EQ(block_size(5), 1u);

  std::vector<std::unique_ptr<sstv_modem::AudioSource>> parts;
  parts.push_back(std::make_unique<sstv_modem::Silence>(700));
  parts.push_back(std::make_unique<sstv_modem::Silence>(550));  // a block spans the two parts
  int after = 0;
  auto chunks = stretches(std::make_shared<sstv_modem::SoundSequence>(std::move(parts)), 500, [&] { ++after; });
  std::vector<std::size_t> sizes;
  while (auto block = chunks()) sizes.push_back(block->size());
  EXPECT_EQ(sizes, (std::vector<std::size_t>{500, 500, 250}));
  EXPECT_FALSE(chunks()) << "nothing after the end";
  EXPECT_GE(after, 3);

  auto none = stretches(std::make_shared<sstv_modem::Silence>(10), 0);
  EXPECT_FALSE(none());
}

}  // namespace
}  // namespace sending
