#pragma once
// The lines the page's calls queue on: the calls of one line run one after another, each to its
// answer, in the order the page made them. Named here once, for the command table and for the
// host's own steps that take their place in a line behind what the page already asked for: a page
// load closes a database and stops an activity only after the calls made before it.

#include <functional>
#include <string>
#include <string_view>

#include "runtime/runtime.hpp"
#include "runtime/sequencer.hpp"

namespace core {

runtime::Sequencer& call_lines();

// The calls on one page database.
inline constexpr std::string_view kDatabaseLines = "db ";
std::string database_line(std::string_view name);

// The starts and stops of one activity: after the last answer of any run of them the activity is
// in the state the last call asked for.
inline constexpr std::string_view kModemStartsLine = "modem starts and stops";
inline constexpr std::string_view kSstvListeningLine = "sstv listening";
inline constexpr std::string_view kSstvSendingLine = "sstv sending";
inline constexpr std::string_view kSstvPlaybackLine = "sstv playback";
inline constexpr std::string_view kSstvSpeakerLine = "sstv speaker";
inline constexpr std::string_view kCwListeningLine = "cw listening";
inline constexpr std::string_view kCwSendingLine = "cw sending";

// Takes a place in `line` now, behind every call already made there, and runs `job` on the
// blocking pool in its turn (`word` names it should it not finish); the turn passes on when the
// job ends. Nothing runs once the run time has stopped.
void run_in_turn(std::string line, std::string word, std::function<void()> job);

}  // namespace core
