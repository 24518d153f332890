#pragma once
// SSTV listening on a fake sound input that streams the sounds of sounds.hpp, with the speaker
// on fake sound cards, the events it sent and its statistics for the test to wait on.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "event_log.hpp"
#include "fake_audio_host.hpp"
#include "fake_opener.hpp"
#include "scratch_dir.hpp"
#include "sounds.hpp"
#include "sstv/manager.hpp"

namespace sstv_test {

using json = nlohmann::json;

constexpr std::size_t kBlock = 24000;  // half a second: a whole run fits the queues

struct Listener {
  using StartOptions = sstv::StartOptions;
  test_support::ScratchDir dir;
  test_support::FakeOpener opener;
  std::shared_ptr<listen_input::ListenInput> input = std::make_shared<listen_input::ListenInput>(opener.opener());
  // The speaker's sound cards: no test plays on the machine's own.
  std::shared_ptr<test_support::FakeAudioHost> audio = std::make_shared<test_support::FakeAudioHost>();
  std::shared_ptr<sstv::SstvManager> sstv = std::make_shared<sstv::SstvManager>(dir.path(), input, audio);
  test_support::EventLog events;
  common::Emitter emitter = common::family_emitter("sstv", events.sink());

  // Listening, and a speaker copy on the fake cards, end before what they use.
  ~Listener() { sstv->stop_listening(); }

  std::expected<std::string, std::string> start(StartOptions options = {}) {
    if (options.modes_json.empty()) options.modes_json = sstv_test::modes_json();
    return sstv->start_listening(options, emitter);
  }
  void stream(std::size_t capture, const std::vector<float>& sound) {
    ASSERT_TRUE(opener.stream(capture, sound, kBlock));
  }
  nlohmann::ordered_json stats() { return sstv->listening_stats(); }
  // Waits (bounded) until the statistics show `holds`.
  bool wait_stats(std::function<bool(const nlohmann::ordered_json&)> holds) {
    for (int i = 0; i < 12000; ++i) {
      if (holds(stats())) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
};

}  // namespace sstv_test
