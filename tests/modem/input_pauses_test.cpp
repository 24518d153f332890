// How much air time an input let pass without samples, from the samples it gave and the time.

#include "modem/input_pauses.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace modem {
namespace {

TEST(InputPauses, OnlyTimeTheInputNeverMadeUpCounts) {
  struct Step {
    int ms;                  // since the thread started
    std::uint64_t delivered; // samples given so far, at 1000 Hz
    std::uint64_t pause;     // what is counted now
  };
  struct Case {
    std::string name;
    std::vector<Step> steps;
  } cases[] = {
      {"an input that keeps up", {{25, 25, 0}, {50, 50, 0}, {1000, 1000, 0}}},
      {"a late wake-up that the queued samples make up", {{25, 25, 0}, {260, 50, 0}, {270, 275, 0}, {300, 300, 0}}},
      {"two seconds without samples, then sound again", {{25, 25, 0}, {2025, 50, 1975}, {2050, 75, 0}, {2075, 100, 0}}},
      {"a pause while nothing comes is counted as it goes on", {{25, 25, 0}, {525, 25, 500}, {1025, 25, 500}, {1050, 50, 0}}},
      {"samples queued before the start are its latency, not a lead over the pause",
       {{0, 100, 0}, {100, 200, 0}, {1200, 250, 1050}}},
      {"a device clock a little slow adds up to one step", {{10000, 9900, 0}, {30000, 29700, 300}, {31000, 30690, 0}}},
  };
  for (const auto& c : cases) {
    const afsk_modem::Clock::time_point start{std::chrono::seconds(5)};
    InputPauses pauses(1000, start);
    for (const auto& s : c.steps)
      EXPECT_EQ(pauses.unheard(start + std::chrono::milliseconds(s.ms), s.delivered), s.pause) << c.name << " at " << s.ms;
  }
}

}  // namespace
}  // namespace modem
