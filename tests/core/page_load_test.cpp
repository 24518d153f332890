#include "core/page_load.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/configuration.hpp"
#include "event_log.hpp"
#include "fake_opener.hpp"
#include "scratch_dir.hpp"
#include "cw/manager.hpp"
#include "db/manager.hpp"
#include "fake_audio_host.hpp"
#include "modem/manager.hpp"
#include "modem/start.hpp"
#include "serial/manager.hpp"
#include "sstv/manager.hpp"
#include "tcp/manager.hpp"

namespace core {
namespace {

namespace fs = std::filesystem;

// A socket or port that only counts how it was closed.
struct NoticedSocket final : tcp::Socket {
  explicit NoticedSocket(int& notices) : Socket(std::nullopt), notices(notices) {}
  void hang_up() override { ++notices; }
  int& notices;
};

struct StillListener final : tcp::Listener {
  void stop() override {}
  runtime::Task<void> ended() override { co_return; }
};

TEST(ClosedNote, ItemsInTheirOrderAndWording) {
  Closed closed;
  closed.sockets = 2;
  closed.listening_ports = 1;
  closed.modems = 1;
  EXPECT_EQ(closed_note(closed), "the window loaded a page: closed what the page before it left open: 2 TCP sockets, 1 listening port, the audio modem");

  Closed more;
  more.databases = {{"B.db", false}, {"a.db", true}};
  more.sockets = 1;
  more.listening_ports = 3;
  more.serial_ports = {{"/dev/ttyUSB2", true}, {"/dev/ttyUSB10", false}};
  more.modems = 2;
  EXPECT_EQ(closed_note(more),
            "the window loaded a page: closed what the page before it left open: the database B.db, "
            "the database a.db (in a transaction that page never finished, which was rolled back), 1 TCP socket, "
            "3 listening ports, the serial port /dev/ttyUSB2, the serial port /dev/ttyUSB10 (something was still using "
            "it, so it may not open again at once), 2 audio modems");
  EXPECT_EQ(closed_note(Closed{}), "");
}

class PageLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = fs::temp_directory_path() / ("page-load-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    std::array<std::uint8_t, 32> key{};
    key.fill(7);
    app->manage(std::make_shared<db::DbManager>(folder, key));
    app->manage(std::make_shared<tcp::TcpManager>());
    app->manage(std::make_shared<serial::SerialManager>());
    sound->default_name = "radio";
    sound->add("radio", "Radio");
    app->manage(std::make_shared<modem::ModemManager>(modem::Outside{.audio = sound}));
  }
  void TearDown() override { fs::remove_all(folder); }

  std::string journal() {
    std::ifstream in(folder / "update" / "journal.log");
    std::string line, all;
    while (std::getline(in, line)) all += line.substr(line.find('\t') + 1) + "\n";
    return all;
  }

  void load(shell::PageLoadEvent event, const std::string& url) { on_page_load(*app, folder / "update", {event, url}); }

  std::shared_ptr<test_support::FakeAudioHost> sound = std::make_shared<test_support::FakeAudioHost>();
  std::unique_ptr<shell::App> app = shell::App::headless(build_configuration());
  fs::path folder;
};

TEST_F(PageLoadTest, ClosesWhatThePageLeftOpenAndNotesIt) {
  auto databases = app->state<db::DbManager>();
  ASSERT_TRUE(databases->open("log.db"));
  ASSERT_TRUE(databases->execute("log.db", "CREATE TABLE t (x)", nlohmann::json::array()));
  ASSERT_TRUE(databases->execute("log.db", "BEGIN", nlohmann::json::array()));
  ASSERT_TRUE(databases->execute("log.db", "INSERT INTO t VALUES (1)", nlohmann::json::array()));
  ASSERT_TRUE(databases->open("Aux.db"));

  auto tcp = app->state<tcp::TcpManager>();
  int notices = 0;
  for (std::uint32_t id : {1u, 2u}) {
    tcp->add_socket(0, id, std::make_shared<NoticedSocket>(notices));
  }
  tcp->add_listener(0, 3, std::make_shared<StillListener>());

  auto modems = app->state<modem::ModemManager>();
  auto started = modem::start(modems, {}, modem::Sink::window(*app), modems->generation());
  ASSERT_TRUE(started) << started.error();
  auto tnc = modems->tnc(started->id);
  ASSERT_TRUE(tnc);

  load(shell::PageLoadEvent::Started, "pellucor://localhost/index.html");
  EXPECT_EQ(journal(),
            "the window loaded a page: closed what the page before it left open: the database Aux.db, the database log.db "
            "(in a transaction that page never finished, which was rolled back), 2 TCP sockets, 1 listening port, the audio modem\n");
  EXPECT_EQ(notices, 2);
  EXPECT_TRUE((*tnc)->stopped());
  EXPECT_FALSE(modems->get(started->id));
  EXPECT_EQ(tcp->generation(), 1u);
  EXPECT_EQ(modems->generation(), 1u);
  EXPECT_EQ(app->state<serial::SerialManager>()->generation(), 1u);

  ASSERT_TRUE(databases->open("log.db"));
  EXPECT_EQ(databases->query("log.db", "SELECT count(*) AS n FROM t", nlohmann::json::array())->at(0)["n"], 0);
}

TEST_F(PageLoadTest, OnlyAStartedPageOfTheAppOriginCounts) {
  struct Case {
    shell::PageLoadEvent event;
    const char* url;
    bool closes;
  };
  const Case cases[] = {
      {shell::PageLoadEvent::Finished, "pellucor://localhost/index.html", false},
      {shell::PageLoadEvent::Started, "https://example.com/", false},
      {shell::PageLoadEvent::Started, "about:blank", false},
      {shell::PageLoadEvent::Started, "ftp://pellucor.localhost/", false},
      {shell::PageLoadEvent::Started, "pellucor://elsewhere/", false},
      {shell::PageLoadEvent::Started, "http://pellucor.localhost/index.html", true},
      {shell::PageLoadEvent::Started, "https://pellucor.localhost/", true},
      {shell::PageLoadEvent::Started, "pellucor://localhost/other.html", true},
  };
  auto databases = app->state<db::DbManager>();
  for (const auto& c : cases) {
    ASSERT_TRUE(databases->open("a.db"));
    load(c.event, c.url);
    bool closed = databases->execute("a.db", "SELECT 1", nlohmann::json::array()).has_value() == false;
    EXPECT_EQ(closed, c.closes) << c.url;
  }
}

TEST_F(PageLoadTest, SstvAndCwListeningEnd) {
  test_support::FakeOpener opener;
  auto input = std::make_shared<listen_input::ListenInput>(opener.opener());
  auto sstv = std::make_shared<sstv::SstvManager>(folder, input);
  auto cw = std::make_shared<cw::CwManager>(input);
  app->manage(sstv);
  app->manage(cw);
  test_support::EventLog events;
  const std::string modes = test_support::read_file(PELLUCOR_SOURCE_DIR "/web/modes.json");
  ASSERT_TRUE(sstv->start_listening({.modes_json = modes}, common::family_emitter("sstv", events.sink())));
  ASSERT_TRUE(cw->start_listening({}, common::family_emitter("cw", events.sink())));

  load(shell::PageLoadEvent::Started, "pellucor://localhost/index.html");
  EXPECT_EQ(sstv->listening_stats()["listening"], false);
  EXPECT_EQ(cw->listening_stats()["listening"], false);
  EXPECT_TRUE(opener.stopped(0));
  EXPECT_FALSE(fs::exists(folder / "update" / "journal.log")) << "listening is not in the journal's list";
}

TEST_F(PageLoadTest, NothingOpenWritesNothing) {
  load(shell::PageLoadEvent::Started, "pellucor://localhost/index.html");
  EXPECT_FALSE(fs::exists(folder / "update" / "journal.log"));
}

}  // namespace
}  // namespace core
