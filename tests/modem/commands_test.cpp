// The modem's commands as the page sends them, through the dispatcher: how the start options
// are read and refused, and the answers of the other commands for a modem that runs or not.

#include <chrono>
#include <future>

#include <gtest/gtest.h>

#include "core/configuration.hpp"
#include "core/dispatcher.hpp"
#include "modem_fixture.hpp"
#include "page_call.hpp"

namespace modem::test {
namespace {

using Answer = test_support::PageAnswer;

// Sends commands by name with JSON text, as the page does, so argument parsing and error wording
// are tested along with the commands themselves.
class Commands : public ModemTest {
 protected:
  // The app is built by its member initializer before this body runs, so it exists when the
  // registry is handed to it. The commands find their modems through that managed registry.
  Commands() { app->manage(registry()); }

  Answer send(std::string name, std::string args) {
    return test_support::answer_of(*app, std::move(name), std::move(args), replies);
  }

  std::unique_ptr<shell::App> app = shell::App::headless(core::build_configuration());
  std::vector<shell::Reply> replies;
};

// Each refused case breaks one rule: a repeated key, a null or wrong type, a number too large for
// its field, or a missing or unknown value. The number cases sit just past or well past the range:
// 256 for a u8 and 70000 for a u16, whose limits are 255 and 65535.
TEST_F(Commands, StartOptionsAreReadStrictly) {
  const std::string refused = "invalid args `options` for command `modem_start`: ";
  struct Case {
    std::string args, answer;
  } cases[] = {
      {R"({"options": {"inputId": "a", "inputId": "b"}})", refused + "duplicate field `inputId`"},
      {R"({"options": {"inputName": null}})", refused + "invalid type: null, expected a string for field `inputName`"},
      {R"({"options": {"maximumEffort": 1}})",
       refused + "invalid type: integer `1`, expected a boolean for field `maximumEffort`"},
      {R"({"options": {"fx25CheckBytes": 256}})",
       refused + "invalid value: integer `256`, expected u8 for field `fx25CheckBytes`"},
      {R"({"options": {"ptt": {"port": "/dev/ttyUSB0"}}})", refused + "missing field `line`"},
      {R"({"options": {"ptt": {"line": "RTS"}}})", refused + "unknown variant `RTS`, expected `rts` or `dtr`"},
      {R"({"options": {"ptt": "/dev/ttyUSB0"}})",
       refused + "invalid type: string \"/dev/ttyUSB0\", expected struct PttRequest for field `ptt`"},
      {R"({"options": {"cm108": true}})",
       refused + "invalid type: boolean `true`, expected struct Cm108Request for field `cm108`"},
      {R"({"options": {"cm108": {"vendorId": 70000}}})",
       refused + "invalid value: integer `70000`, expected u16 for field `vendorId`"},
      {R"({"options": {"txAmplitude": "loud"}})",
       refused + "invalid type: string \"loud\", expected f64 for field `txAmplitude`"},
      {R"({"options": []})", refused + "invalid type: sequence, expected struct StartOptions"},
  };
  for (const auto& c : cases) {
    auto answer = send("modem_start", c.args);
    EXPECT_FALSE(answer.ok) << c.args;
    // An error is answered as a JSON string. Dumping the expected text gives it the same quotes
    // and escapes, which matters for messages that themselves contain quotes, such as the one for
    // "/dev/ttyUSB0".
    EXPECT_EQ(answer.json, nlohmann::json(c.answer).dump()) << c.args;
  }
  EXPECT_TRUE(sound->requests().empty()) << "nothing is started";
  // Unknown keys are ignored, and null for ptt or cm108 counts as not given, whereas null for
  // inputName was refused above.
  auto started = send("modem_start", R"({"options": {"unknown": 1, "ptt": null, "cm108": null}})");
  ASSERT_TRUE(started.ok) << started.json;
  EXPECT_EQ(nlohmann::json::parse(started.json)["id"], 1) << "a refused start uses up no id";
}

TEST_F(Commands, AnswersForARunningModemAndForNone) {
  auto started = send("modem_start", R"({"options": {}})");
  ASSERT_TRUE(started.ok) << started.json;
  const auto id = nlohmann::json::parse(started.json)["id"].get<std::uint32_t>();
  EXPECT_EQ(nlohmann::json::parse(send("modem_stats", fmt::format(R"({{"id": {}}})", id)).json)["running"], true);

  // The cases run in order against one modem, and the order matters: the write to the running id
  // must come before its stop, and the statistics after that stop must read as they do for id 7,
  // which never ran.
  struct Case {
    std::string name, args;
    bool ok;
    // The start of the answer, not the whole: the detail after "invalid base64: " and the
    // remaining statistics fields are left open. The first case also fixes an order, since bad
    // data for a modem that is not running is reported as bad data.
    std::string json;
  } cases[] = {
      {"modem_write", R"({"id": 7, "data": "@@@@"})", false, "\"invalid base64: "},
      {"modem_write", R"({"id": 7, "data": "wADA"})", false, "\"the audio modem is not running\""},
      {"modem_write", fmt::format(R"({{"id": {}, "data": "wADA"}})", id), true, "null"},
      {"modem_capture", R"({"id": 7, "seconds": 1})", false, "\"the audio modem is not running\""},
      {"modem_stats", R"({"id": 7})", true, R"({"running":false,)"},
      {"modem_stop", R"({"id": 7})", true, "null"},
      {"modem_stop", fmt::format(R"({{"id": {}}})", id), true, "null"},
      {"modem_stats", fmt::format(R"({{"id": {}}})", id), true, R"({"running":false,)"},
      {"modem_stop", R"({"id": -1})", false, "\"invalid args `id` for command `modem_stop`: "},
  };
  for (const auto& c : cases) {
    auto answer = send(c.name, c.args);
    EXPECT_EQ(answer.ok, c.ok) << c.name << " " << c.args << ": " << answer.json;
    EXPECT_TRUE(answer.json.starts_with(c.json)) << c.name << " " << c.args << ": " << answer.json;
  }
  EXPECT_TRUE(events.all().empty()) << "the page's events go through the window, not this sink";
}

}  // namespace
}  // namespace modem::test
