/*
 * Checks the selection of the lowest confidences against two references on generated frames. Where
 * the values can be ordered, a stable sort gives the expected answer; where NaN is mixed in, the
 * plain variant does. Both tests compare positions, so a change in tie-breaking fails too, and
 * fixed seeds make a failure repeat.
 */
#include "weakest.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace afsk_modem {
namespace {

std::vector<Picked> pick(const std::vector<float>& c, unsigned k, bool plainly = false) {
  std::vector<Picked> out(k);
  const unsigned n = (plainly ? pick_weakest_plainly : pick_weakest)(c.data(), c.size(), k, out.data());
  // Fewer than k values give fewer picks: 7 values with k 64 leave 7 entries.
  out.resize(n);
  return out;
}

// The confidences of a frame: few distinct values, so that ties are common, with zeros of
// both signs, the clamped 1.0 and, if asked, NaN.
std::vector<float> frame(std::mt19937& random, std::size_t size, bool with_nan) {
  const float values[] = {0.0f, -0.0f, 0.125f, 0.25f, 0.5f, 0.75f, 1.0f, 0.3f, 0.9f};
  std::uniform_int_distribution<std::size_t> value(0, std::size(values) - 1), place(0, 19);
  std::vector<float> c(size);
  for (float& v : c) v = with_nan && place(random) == 0 ? std::numeric_limits<float>::quiet_NaN() : values[value(random)];
  return c;
}

TEST(PickWeakest, TheWeakestInOrderEarlierFirstAmongEquals) {
  std::mt19937 random(7);
  for (const unsigned k : {1u, 6u, 32u, 64u})
    for (std::size_t size = 0; size < 300; size += 7) {
      const auto c = frame(random, size, false);
      std::vector<Picked> want(c.size());
      for (std::size_t i = 0; i < c.size(); ++i) want[i] = {c[i], static_cast<std::uint32_t>(i)};
      // Stability keeps equal values in position order, and -0.0 equals 0.0, so {0.5, -0.0, 0.0}
      // expects positions 1, 2, 0.
      std::stable_sort(want.begin(), want.end(), [](Picked a, Picked b) { return a.confidence < b.confidence; });
      want.resize(std::min<std::size_t>(k, want.size()));
      const auto got = pick(c, k);
      ASSERT_EQ(got.size(), want.size()) << "k " << k << " size " << size;
      for (std::size_t i = 0; i < want.size(); ++i) ASSERT_EQ(got[i].position, want[i].position) << "k " << k << " size " << size << " at " << i;
    }
}

TEST(PickWeakest, WithNaNItPicksAsThePlainInsertionDoes) {
  std::mt19937 random(11);
  for (const unsigned k : {1u, 6u, 32u})
    for (std::size_t size = 1; size < 200; size += 3) {
      const auto c = frame(random, size, true);
      // NaN breaks the strict ordering std::stable_sort requires, so the plain routine serves as
      // the reference here.
      const auto got = pick(c, k), want = pick(c, k, true);
      ASSERT_EQ(got.size(), want.size());
      for (std::size_t i = 0; i < want.size(); ++i) ASSERT_EQ(got[i].position, want[i].position) << "k " << k << " size " << size;
    }
}

}  // namespace
}  // namespace afsk_modem
