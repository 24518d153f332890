/*
 * Spaces events by measuring from the last one let through.
 */
#include "update/throttle.hpp"

namespace update {

bool Throttle::due(Clock::time_point now) {
  if (last_ && now < *last_ + every_) return false;
  last_ = now;
  return true;
}

}  // namespace update
