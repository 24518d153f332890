/*
 * Runs the page-load handler on an app with database, TCP, serial and modem managers and checks
 * what it closes, what it writes to the journal and which loads it ignores. Databases close in
 * their call lines, behind the calls already made, so the handler may return before that is done;
 * tests call settle before they read the journal or open a database again. SSTV and CW listening,
 * by contrast, has to be over when the handler returns.
 */
#include "core/page_load.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <fmt/format.h>

#include "core/call_lines.hpp"
#include "core/configuration.hpp"
#include "event_log.hpp"
#include "fake_opener.hpp"
#include "page_call.hpp"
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
  // The socket keeps a reference to the counter, so the counter has to outlive it.
  explicit NoticedSocket(int& notices) : Socket(std::nullopt), notices(notices) {}
  void hang_up() override { ++notices; }
  int& notices;
};

// There is nothing to stop, and ended() finishes as soon as it runs, so closing this listener
// never waits for a real accept loop.
struct StillListener final : tcp::Listener {
  void stop() override {}
  runtime::Task<void> ended() override { co_return; }
};

// The note goes from databases to sockets, listening ports, serial ports and modems, whatever
// order the fields were filled in. A single modem is written as "the audio modem", without a
// number.
TEST(ClosedNote, ItemsInTheirOrderAndWording) {
  Closed closed;
  closed.sockets = 2;
  closed.listening_ports = 1;
  closed.modems = 1;
  EXPECT_EQ(closed_note(closed), "the window loaded a page: closed what the page before it left open: 2 TCP sockets, 1 listening port, the audio modem");

  Closed more;
  // The flags run opposite ways: true on a database adds the words about a rolled-back
  // transaction, while on a serial port it is false that adds the warning about opening it again.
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
  // Nothing closed gives empty text, not the opening words with an empty list after them.
  EXPECT_EQ(closed_note(Closed{}), "");
}

// SetUp registers managers that hold nothing open yet; a test opens what it needs and then calls
// load. SSTV and CW managers are left out here, so the handler also has to work when the app does
// not have them.
class PageLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs that run side by side apart. The folder is cleared first,
    // since an earlier run with the same id may have left files in it.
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
    // The modem gets its sound from the fake host, so starting it needs no real device.
    app->manage(std::make_shared<modem::ModemManager>(modem::Outside{.audio = sound}));
  }
  void TearDown() override { fs::remove_all(folder); }

  // Cuts each line after its first tab, so that only the note is compared; a line without a tab
  // stays whole, because npos + 1 is 0. A missing journal reads as empty text.
  std::string journal() {
    std::ifstream in(folder / "update" / "journal.log");
    std::string line, all;
    while (std::getline(in, line)) all += line.substr(line.find('\t') + 1) + "\n";
    return all;
  }

  void load(shell::PageLoadEvent event, const std::string& url) { on_page_load(*app, folder / "update", {event, url}); }

  // Until the databases' lines have run what they held, the page load's closing included (its
  // note is written before its turn ends); a minute is only a guard against a hung test.
  static void settle() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!call_lines().queued(kDatabaseLines).empty() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // A failed ASSERT leaves only this function, so the calling test still goes on to its own
    // checks.
    ASSERT_TRUE(call_lines().queued(kDatabaseLines).empty());
  }

  std::shared_ptr<test_support::FakeAudioHost> sound = std::make_shared<test_support::FakeAudioHost>();
  std::unique_ptr<shell::App> app = shell::App::headless(build_configuration());
  fs::path folder;
};

TEST_F(PageLoadTest, ClosesWhatThePageLeftOpenAndNotesIt) {
  auto databases = app->state<db::DbManager>();
  ASSERT_TRUE(databases->open("log.db"));
  ASSERT_TRUE(databases->execute("log.db", "CREATE TABLE t (x)", nlohmann::json::array()));
  // Never committed, so log.db is closed in the middle of a transaction. That brings the extra
  // words in the note and the rollback checked at the end.
  ASSERT_TRUE(databases->execute("log.db", "BEGIN", nlohmann::json::array()));
  ASSERT_TRUE(databases->execute("log.db", "INSERT INTO t VALUES (1)", nlohmann::json::array()));
  // Opened second but named first in the note, whose databases do not follow the order of opening.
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
  // Taken before the load, so the modem itself can still be asked whether it stopped once the
  // manager no longer knows its id.
  auto tnc = modems->tnc(started->id);
  ASSERT_TRUE(tnc);

  load(shell::PageLoadEvent::Started, "pellucor://localhost/index.html");
  settle();
  EXPECT_EQ(journal(),
            "the window loaded a page: closed what the page before it left open: the database Aux.db, the database log.db "
            "(in a transaction that page never finished, which was rolled back), 2 TCP sockets, 1 listening port, the audio modem\n");
  EXPECT_EQ(notices, 2);
  EXPECT_TRUE((*tnc)->stopped());
  EXPECT_FALSE(modems->get(started->id));
  EXPECT_EQ(tcp->generation(), 1u);
  EXPECT_EQ(modems->generation(), 1u);
  // The serial manager had nothing open, yet the load moves its generation on like that of the
  // others.
  EXPECT_EQ(app->state<serial::SerialManager>()->generation(), 1u);

  // The table was created before BEGIN and is still there, while the row inserted after it was
  // rolled back, so the count is 0.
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
    // After a case that closes nothing the database is still open, so open must also succeed on
    // one that already is.
    ASSERT_TRUE(databases->open("a.db"));
    load(c.event, c.url);
    settle();
    // A statement on a database that is not open fails, so a missing value here means closed.
    bool closed = databases->execute("a.db", "SELECT 1", nlohmann::json::array()).has_value() == false;
    EXPECT_EQ(closed, c.closes) << c.url;
  }
}

TEST_F(PageLoadTest, SstvAndCwListeningEnd) {
  test_support::FakeOpener opener;
  // One input serves both managers, so once both have ended, the fake source behind it must have
  // stopped too.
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
  // Read without settle: listening must have ended before the handler returns, not later in some
  // line.
  EXPECT_EQ(sstv->listening_stats()["listening"], false);
  EXPECT_EQ(cw->listening_stats()["listening"], false);
  EXPECT_TRUE(opener.stopped(0));
  EXPECT_FALSE(fs::exists(folder / "update" / "journal.log")) << "listening is not in the journal's list";
}

// The calls the page made and did not wait for run before their database closes, in their
// order, and a database the page was still opening is opened and closed with the rest; a call
// made after the load finds its database closed.
TEST_F(PageLoadTest, TheCallsThePageMadeRunBeforeItsDatabasesClose) {
  std::vector<shell::Reply> replies;
  auto call = [&](std::string name, std::string args) { return test_support::send(*app, std::move(name), std::move(args), replies); };
  auto sql = [](std::string_view name, std::string_view statement) {
    return fmt::format(R"({{"name": "{}", "sql": "{}", "params": []}})", name, statement);
  };
  std::vector<std::future<test_support::PageAnswer>> answers;
  // The futures are only collected; none is awaited before the load, so calls may still be queued
  // when it arrives.
  for (const char* name : {"kept.db", "late.db"}) answers.push_back(call("db_open", fmt::format(R"({{"name": "{}"}})", name)));
  answers.push_back(call("db_execute", sql("kept.db", "CREATE TABLE t (v)")));
  answers.push_back(call("db_execute", sql("late.db", "CREATE TABLE t (v)")));
  // Outside a transaction each of these inserts is committed by itself. The 51st, sent after
  // BEGIN, belongs to the transaction that is never finished.
  for (int i = 1; i <= 50; ++i) answers.push_back(call("db_execute", sql("kept.db", fmt::format("INSERT INTO t VALUES ({})", i))));
  answers.push_back(call("db_execute", sql("kept.db", "BEGIN")));
  answers.push_back(call("db_execute", sql("kept.db", "INSERT INTO t VALUES (51)")));

  load(shell::PageLoadEvent::Started, "pellucor://localhost/index.html");
  auto after = call("db_query", sql("kept.db", "SELECT 1"));
  // The insert of 51 answers ok as well, because the rollback comes only with the closing.
  for (auto& answer : answers) EXPECT_TRUE(test_support::answer_to(answer).ok);
  EXPECT_EQ(test_support::answer_to(after).json, R"("database 'kept.db' is not open; call db_open first")");
  settle();
  EXPECT_EQ(journal(),
            "the window loaded a page: closed what the page before it left open: the database kept.db (in a "
            "transaction that page never finished, which was rolled back), the database late.db\n");

  auto databases = app->state<db::DbManager>();
  ASSERT_TRUE(databases->open("kept.db"));
  // Row 51 is gone, so n is 50, and vs must read 1 to 50 in sequence; an insert run out of turn
  // would show up in the list.
  EXPECT_EQ(nlohmann::json(databases->query("kept.db", "SELECT count(*) AS n, group_concat(v) AS vs FROM t",
                                                     nlohmann::json::array())->at(0)),
            nlohmann::json::parse(fmt::format(R"({{"n": 50, "vs": "{}"}})", [] {
              std::string all;
              // The comma goes before every number but the first, which gives 1,2,...,50 as
              // group_concat writes it.
              for (int i = 1; i <= 50; ++i) all += (i > 1 ? "," : "") + std::to_string(i);
              return all;
            }())));
}

TEST_F(PageLoadTest, NothingOpenWritesNothing) {
  load(shell::PageLoadEvent::Started, "pellucor://localhost/index.html");
  // With nothing closed the journal file is not even created, so a load that closes nothing leaves
  // no empty entry behind.
  EXPECT_FALSE(fs::exists(folder / "update" / "journal.log"));
}

}  // namespace
}  // namespace core
