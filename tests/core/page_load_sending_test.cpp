// A page load ends the SSTV and CW transmissions first: one in progress ends stopped before the
// handler goes on, and one stuck opening its sound output keeps the handler only a bounded
// while and never plays afterwards.

#include <gtest/gtest.h>

#include <future>

#include "core/call_lines.hpp"
#include "core/configuration.hpp"
#include "core/page_load.hpp"
#include "cw/send.hpp"
#include "fake_audio_host.hpp"
#include "event_log.hpp"
#include "scratch_dir.hpp"
#include "sstv/folders.hpp"
#include "sstv/png_file.hpp"
#include "sstv/send.hpp"

namespace core {
namespace {

using nlohmann::json;

std::string modes_text() { return test_support::read_file(PELLUCOR_SOURCE_DIR "/web/modes.json"); }

struct Rig {
  Rig() {
    audio->add("plughw:CARD=Radio,DEV=0", "Radio cable");
    audio->default_name = "plughw:CARD=Radio,DEV=0";
    audio->pace = std::chrono::milliseconds(1);  // a picture takes minutes, Morse seconds
    app->manage(sstv);
    app->manage(cw);
    std::vector<std::uint32_t> grey(320 * 256, 0xFF808080u);
    EXPECT_TRUE(sstv::write_png(sstv::Folders::folder(dir.path(), sstv::Folder::Send) / "p.png", grey, 320, 256, false));
  }
  ~Rig() { audio->release_builds(); }

  void start_picture() {
    auto o = sstv::read_send_options({{"picture", "/send/p.png"}, {"modesJson", modes_text()}, {"mode", "Martin M1"}});
    ASSERT_TRUE(o);
    ASSERT_EQ(sstv::start_sending(*sstv, no_modem, *o, emit), "phone");
  }
  void start_morse() {
    auto o = cw::read_send_options({{"text", "CQ CQ CQ DE N0CALL N0CALL K"}, {"wpm", 20}, {"pitchHz", 700}});
    ASSERT_TRUE(o);
    ASSERT_EQ(cw::start_sending(*cw, no_modem, *o, emit), "phone");
  }
  void page_load() {
    on_page_load(*app, dir / "update", {shell::PageLoadEvent::Started, "pellucor://localhost/index.html"});
    // The load also stops each activity again in its line, behind calls made before it. The
    // test's own starts go around the lines, so they wait for those stops to have run: a late
    // one would take the next test transmission away from the next load.
    for (auto line : {kSstvSendingLine, kSstvPlaybackLine, kSstvListeningLine, kCwSendingLine, kCwListeningLine}) {
      auto ran = std::make_shared<std::promise<void>>();
      auto turn = ran->get_future();
      run_in_turn(std::string(line), "the test's turn", [ran] { ran->set_value(); });
      ASSERT_EQ(turn.wait_for(std::chrono::minutes(1)), std::future_status::ready) << line;
    }
  }
  std::vector<json> finished(const std::string& name) {
    std::vector<json> out;
    for (const auto& e : events.named(name)) out.push_back(json(e.payload));
    return out;
  }

  sending::TncLookup no_modem = [](std::uint32_t) -> std::expected<std::shared_ptr<afsk_modem::Tnc>, std::string> {
    return std::unexpected(std::string("the audio modem is not running"));
  };
  test_support::EventLog events;
  common::Emitter emit = std::make_shared<const common::EventSink>(events.sink());
  test_support::ScratchDir dir;
  std::shared_ptr<test_support::FakeAudioHost> audio = std::make_shared<test_support::FakeAudioHost>();
  std::shared_ptr<listen_input::ListenInput> input = std::make_shared<listen_input::ListenInput>();
  std::shared_ptr<sstv::SstvManager> sstv = std::make_shared<sstv::SstvManager>(dir.path(), input, audio);
  std::shared_ptr<cw::CwManager> cw = std::make_shared<cw::CwManager>(input, audio);
  std::unique_ptr<shell::App> app = shell::App::headless(build_configuration());
};

TEST(PageLoadSending, TransmissionsInProgressEndStoppedBeforeTheHandlerGoesOn) {
  Rig rig;
  rig.start_picture();
  ASSERT_TRUE(rig.audio->wait_for([&] { return rig.audio->played_count() > 0; }));
  rig.page_load();
  EXPECT_FALSE(rig.sstv->transmission().sending());
  auto done = rig.finished("sstv-send-finished");
  ASSERT_EQ(done.size(), 1u) << "sent before the handler returned";
  EXPECT_EQ(done[0]["result"], "stopped");

  rig.start_morse();
  ASSERT_TRUE(rig.audio->wait_for([&] { return rig.audio->played_count() > 0 && rig.cw->sending().sending(); }));
  rig.page_load();
  EXPECT_FALSE(rig.cw->sending().sending());
  done = rig.finished("cw-send-finished");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0]["result"], "stopped");
  EXPECT_TRUE(rig.input->transmitting("a picture")) << "the input is no longer muted";
}

TEST(PageLoadSending, AStopDuringTheDeviceOpenIsSeenAndTheWaitForItIsBounded) {
  Rig rig;
  rig.audio->hold_builds();  // the output takes as long as the test wants to open
  rig.start_picture();
  ASSERT_TRUE(rig.audio->wait_for([&] { return !rig.audio->requests().empty(); }));
  rig.page_load();  // returns although the sending thread is still opening the device
  EXPECT_FALSE(rig.sstv->transmission().sending());
  rig.audio->release_builds();
  EXPECT_EQ(rig.events.first("sstv-send-finished").value_or(nlohmann::json())["result"], "stopped");
  EXPECT_EQ(rig.audio->played_count(), 0u) << "nothing played after the stop";
}

}  // namespace
}  // namespace core
