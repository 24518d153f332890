// The page's SSTV and CW sending commands as bodies: each family's words around the causes,
// the option errors in the command surface's words, and the answers of the small commands.

#include <gtest/gtest.h>

#include "core/configuration.hpp"
#include "cw/commands.hpp"
#include "fake_audio_host.hpp"
#include "runtime/runtime.hpp"
#include "shell/app.hpp"
#include "scratch_dir.hpp"
#include "sstv/folders.hpp"
#include "sstv/png_file.hpp"
#include "sstv/send_commands.hpp"

namespace sstv {
namespace {

using nlohmann::json;
using Answer = std::expected<Json, std::string>;

// Waits up to 60 seconds for a command's task. An empty result from block_on becomes the error "no
// answer", which a comparison then shows in place of the expected words.
Answer run(runtime::Task<Answer> task) {
  auto answer = runtime::block_on(std::move(task), std::chrono::seconds(60));
  if (!answer) return std::unexpected(std::string("no answer"));
  return *answer;
}

// Members are built in the order declared: dir, audio and input come before the managers made from
// them, and app exists by the time the constructor's body hands it the managers. Both managers
// share one ListenInput, which is how CW and a picture shut each other out.
struct Rig {
  Rig() {
    app->manage(sstv);
    app->manage(cw);
    std::vector<std::uint32_t> grey(320 * 256, 0xFF808080u);
    EXPECT_TRUE(write_png(Folders::folder(dir.path(), Folder::Send) / "p.png", grey, 320, 256, false));
  }
  // Refuses whatever channel is asked for; the CW case with channel 3 expects this text after its
  // own prefix.
  sending::TncLookup no_modem = [](std::uint32_t) -> std::expected<std::shared_ptr<afsk_modem::Tnc>, std::string> {
    return std::unexpected(std::string("the audio modem is not running"));
  };
  test_support::ScratchDir dir;
  std::shared_ptr<test_support::FakeAudioHost> audio = std::make_shared<test_support::FakeAudioHost>();
  std::shared_ptr<listen_input::ListenInput> input = std::make_shared<listen_input::ListenInput>();
  std::shared_ptr<SstvManager> sstv = std::make_shared<SstvManager>(dir.path(), input, audio);
  std::shared_ptr<cw::CwManager> cw = std::make_shared<cw::CwManager>(input, audio);
  std::unique_ptr<shell::App> app = shell::App::headless(core::build_configuration());
};

TEST(SendCommands, RefusalsInEachFamilysWords) {
  Rig rig;
  const json picture = {{"picture", "/send/p.png"},
                        {"modesJson", test_support::read_file(PELLUCOR_SOURCE_DIR "/web/modes.json")},
                        {"mode", "Martin M1"}};
  const json morse = {{"text", "CQ"}, {"wpm", 20}, {"pitchHz", 700}};
  auto send_picture = [&](json o) { return run(sstv_send(*rig.app, *rig.sstv, rig.no_modem, std::move(o))); };
  auto send_morse = [&](json o) { return run(cw::cw_send(*rig.app, *rig.cw, rig.no_modem, std::move(o))); };
  {
    // The hold lasts as long as this block. The refusal names what holds the input, and leaving
    // the block frees it for the next one, where the roles are swapped.
    auto held = rig.input->transmitting("CW");
    EXPECT_EQ(send_picture(picture).error(), "Could not send the picture: CW is being sent");
  }
  {
    auto held = rig.input->transmitting("a picture");
    EXPECT_EQ(send_morse(morse).error(), "Could not send CW: a picture is being sent");
  }
  // 4 WPM is refused for its speed. The next case has a speed that is accepted, and so gets as far
  // as looking up channel 3.
  EXPECT_EQ(send_morse(json{{"text", "CQ"}, {"wpm", 4}, {"pitchHz", 700}}).error(), "Could not send CW: WPM 4.0");
  EXPECT_EQ(send_morse(json{{"text", "CQ"}, {"wpm", 20}, {"pitchHz", 700}, {"channel", 3u}}).error(),
            "Could not send CW: the audio modem is not running");
  // The mode list is empty too, yet the missing field is what gets reported, in the command
  // surface's words and without the family's prefix.
  EXPECT_EQ(send_picture(json{{"modesJson", "[]"}, {"mode", "x"}}).error(),
            "invalid args `options` for command `sstv_send`: missing field `picture`");
  // rfind from position 0 tests for a prefix. The cause after it is left open, since both the
  // picture and the mode are missing here.
  EXPECT_EQ(run(sstv_export_sound(*rig.sstv, json{{"picture", "/send/none.png"}, {"modesJson", "[]"}, {"mode", "x"}}, "n"))
                .error()
                .rfind("Could not send the picture: ", 0),
            0u);
  EXPECT_EQ(run(sstv_play(*rig.app, *rig.sstv, "/elsewhere/x.wav")).error(), "Could not play the recording: no such file");
  EXPECT_EQ(run(sstv_save_recording(*rig.sstv, "/elsewhere/x.wav", "n")).error(), "Could not save: no such recording");
  EXPECT_EQ(run(sstv_set_speaker(*rig.app, *rig.sstv, json{{"volume", "loud"}})).error(),
            "invalid args `options` for command `sstv_set_speaker`: invalid type: string \"loud\", expected f64 for field "
            "`volume`");
  // transmitting gives a false value while something else holds the input, so a hold kept by one
  // of the refusals above would show here.
  EXPECT_TRUE(rig.input->transmitting("CW")) << "no refusal left the input muted";
}

// Stopping when nothing runs is no error: the answer is null.
TEST(SendCommands, TheSmallCommandsWithNothingGoingOn) {
  Rig rig;
  EXPECT_EQ(*sstv_is_sending(*rig.sstv), Json(false));
  EXPECT_EQ(*sstv_stop_sending(*rig.sstv), Json(nullptr));
  EXPECT_EQ(*sstv_playback_position(*rig.sstv), Json(0.0));
  EXPECT_EQ(*sstv_stop_playing(*rig.sstv), Json(nullptr));
  EXPECT_EQ(*cw::cw_is_sending(*rig.cw), Json(false));
  EXPECT_EQ(*cw::cw_stop_sending(*rig.cw), Json(nullptr));
  EXPECT_EQ(*run(sstv_set_speaker(*rig.app, *rig.sstv, json{{"send", true}, {"volume", 0.5}})), Json(nullptr));
  EXPECT_TRUE(rig.sstv->speaker_settings().send);
}

}  // namespace
}  // namespace sstv
