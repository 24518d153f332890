#include "modem/input_pauses.hpp"

#include <chrono>

namespace modem {
namespace {

// Samples at `rate` in `d`, whole seconds and the rest apart so that nothing overflows.
std::int64_t samples_in(std::chrono::nanoseconds d, std::int64_t rate) {
  constexpr std::int64_t kSecond = 1'000'000'000;
  return d.count() / kSecond * rate + d.count() % kSecond * rate / kSecond;
}

}  // namespace

InputPauses::InputPauses(std::uint32_t rate, afsk_modem::Clock::time_point start)
    : rate_(rate), start_(start), shortest_(samples_in(kShortest, rate)) {}

std::uint64_t InputPauses::unheard(afsk_modem::Clock::time_point now, std::uint64_t delivered) {
  const std::int64_t lag = samples_in(now - start_, rate_) - static_cast<std::int64_t>(delivered) - counted_;
  if (lag < lowest_lag_) {
    lowest_lag_ = lag;
    return 0;
  }
  if (lag - lowest_lag_ < shortest_) return 0;
  const std::int64_t pause = lag - lowest_lag_;
  counted_ += pause;
  return static_cast<std::uint64_t>(pause);
}

}  // namespace modem
