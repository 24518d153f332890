// The SSTV and CW listening commands as the page sends them, through the dispatcher: how their
// options are read and refused, and the answers of a listening run on a fake input.

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "core/configuration.hpp"
#include "core/dispatcher.hpp"
#include "cw/manager.hpp"
#include "fake_opener.hpp"
#include "page_call.hpp"
#include "scratch_dir.hpp"
#include "sstv/manager.hpp"

namespace {

using namespace std::chrono_literals;

using Answer = test_support::PageAnswer;

// Puts both listening managers into a headless app over one shared ListenInput, whose device is a
// fake that counts how often it is opened. Commands go in as JSON text and come back as JSON text,
// so the tests cover argument reading and answer format as well as the managers.
class Commands : public ::testing::Test {
 protected:
  Commands() {
    app->manage(std::make_shared<sstv::SstvManager>(dir.path(), input));
    app->manage(std::make_shared<cw::CwManager>(input));
  }

  Answer send(std::string name, std::string args) {
    return test_support::answer_of(*app, std::move(name), std::move(args), replies);
  }

  // The order of the members matters: input is built from opener, and since members are destroyed
  // in reverse, the app goes before the input, the opener and the folder its managers were given.
  test_support::ScratchDir dir;
  test_support::FakeOpener opener;
  std::shared_ptr<listen_input::ListenInput> input = std::make_shared<listen_input::ListenInput>(opener.opener());
  std::unique_ptr<shell::App> app = shell::App::headless(core::build_configuration());
  std::vector<shell::Reply> replies;
};

TEST_F(Commands, StartOptionsAreReadStrictly) {
  // Answers are JSON text, so an error is a quoted string and quotes inside it are escaped. The
  // case with "not json" gets past the option reading, which wants just a string and passes over
  // the unknown field, and fails later when the tables are parsed. Of two equal keys neither wins:
  // the repetition itself is refused.
  struct Case {
    std::string command, args, answer;
  } cases[] = {
      {"sstv_start", R"({"options": {}})", "\"invalid args `options` for command `sstv_start`: missing field `modesJson`\""},
      {"sstv_start", R"({"options": {"modesJson": "[]", "record": true, "record": false}})",
       "\"invalid args `options` for command `sstv_start`: duplicate field `record`\""},
      {"sstv_start", R"({"options": {"modesJson": "[]", "record": "yes"}})",
       "\"invalid args `options` for command `sstv_start`: invalid type: string \\\"yes\\\", expected a boolean for field `record`\""},
      {"sstv_start", R"({"options": {"modesJson": 5}})",
       "\"invalid args `options` for command `sstv_start`: invalid type: integer `5`, expected a string for field `modesJson`\""},
      {"sstv_start", R"({"options": {"modesJson": "not json", "unknown": 1}})",
       "\"The SSTV mode tables could not be read: "},
      {"cw_start", R"({"options": {"minHz": "low"}})",
       "\"invalid args `options` for command `cw_start`: invalid type: string \\\"low\\\", expected f64 for field `minHz`\""},
      {"cw_start", R"({"options": {"inputId": "a", "inputId": "b"}})",
       "\"invalid args `options` for command `cw_start`: duplicate field `inputId`\""},
      {"cw_start", R"({"options": []})",
       "\"invalid args `options` for command `cw_start`: invalid type: sequence, expected struct StartOptions\""},
  };
  for (const auto& c : cases) {
    const auto answer = send(c.command, c.args);
    EXPECT_FALSE(answer.ok) << c.args;
    // Only the start is compared, because the mode table error goes on with details that are not
    // fixed here.
    EXPECT_TRUE(answer.json.starts_with(c.answer)) << c.args << ": " << answer.json;
  }
  // The options must be refused before the input is touched.
  EXPECT_EQ(opener.opens(), 0u) << "nothing was opened for a refused start";
}

TEST_F(Commands, ListeningAnswers) {
  // Uses the web page's own mode tables, so the start also shows that these can be read and that
  // they hold the "Robot 36" locked below.
  const std::string start_sstv =
      nlohmann::json{{"options", {{"modesJson", test_support::read_file(PELLUCOR_SOURCE_DIR "/web/modes.json")},
                                  {"viaChannel", true}}}}
          .dump();
  // The rows run in order on one app and build on each other. Stopping before any start answers
  // true; after both starts the stats report a listener each, with its own source; after the stops
  // the SSTV stats are back to an empty source. The sweep takes its time as 1e12, a number in
  // floating form, and deleting answers null even for the name "../x".
  struct Case {
    std::string command, args, answer;
  } cases[] = {
      {"sstv_stop", "{}", "true"},
      {"cw_stop", "{}", "true"},
      {"sstv_start", start_sstv, "\"audio-channel\""},
      {"sstv_set_locked_mode", R"({"name": "Robot 36"})", "null"},
      {"cw_start", R"({"options": {}})", "\"microphone\""},
      {"cw_stats", "{}",
       R"({"listening":true,"source":"microphone","level":0.0,"pitchHz":0.0,"wpm":0.0,"markMsAgo":-1.0,"pattern":"","inputRoute":0,"droppedChunks":0})"},
      {"sstv_stats", "{}",
       R"({"listening":true,"source":"audio-channel","level":0.0,"receiving":false,"mode":"","linesDone":0,"height":0,"inputRoute":0,"droppedChunks":0})"},
      {"sstv_stop", "{}", "true"},
      {"cw_stop", "{}", "true"},
      {"sstv_stats", "{}",
       R"({"listening":false,"source":"","level":0.0,"receiving":false,"mode":"","linesDone":0,"height":0,"inputRoute":0,"droppedChunks":0})"},
      {"sstv_sweep", R"({"keep": [], "now": 1e12})", "null"},
      {"sstv_delete_files", R"({"names": ["a.png", "../x"]})", "null"},
  };
  for (const auto& c : cases) {
    const auto answer = send(c.command, c.args);
    EXPECT_TRUE(answer.ok) << c.command << ": " << answer.json;
    // The text is compared as it is, so the order of the fields and forms such as 0.0 are part of
    // what the page is promised.
    EXPECT_EQ(answer.json, c.answer) << c.command;
  }
  // Two listeners ran at once on one opened input, and it was stopped after both had ended.
  EXPECT_EQ(opener.opens(), 1u) << "CW shared the input SSTV opened";
  EXPECT_TRUE(opener.stopped(0));
}

}  // namespace
