#pragma once
// The closing actions that a test's audio links ran, in order. The actions share the record,
// so a link that closes after its test has ended writes into memory still alive.

#include <memory>
#include <optional>
#include <string>

#include "modem/audio/audio_link.hpp"
#include "recorded.hpp"

namespace modem::audio::test {

using Closings = test_support::Recorded<std::optional<std::string>>;

inline std::shared_ptr<Closings> closings() { return std::make_shared<Closings>(); }

inline ClosingAction recording_into(std::shared_ptr<Closings> record) {
  return [record = std::move(record)](std::optional<std::string> reason) { record->add(std::move(reason)); };
}

}  // namespace modem::audio::test
