/*
 * Checks the table of commands that find_command searches: its names, run modes, argument lists
 * and lines. The tests walk commands() or look entries up by name, and run no command body. The
 * last one also builds a headless app and calls the entries' line functions, which turn a call
 * into a text; calls with equal text share a line.
 */
#include <gtest/gtest.h>

#include <set>

#include "core/command.hpp"
#include "core/dispatcher.hpp"
#include "shell/app.hpp"

namespace core {
namespace {

TEST(CommandTable, HasEveryCommandOnceWithItsRunMode) {
  std::set<std::string_view> names;
  int sync = 0, async = 0;
  for (const auto& command : commands()) {
    // insert gives false in second when the name was already there, which is how a repeated name
    // shows.
    EXPECT_TRUE(names.insert(command.name).second) << command.name;
    (command.run == Run::Sync ? sync : async)++;
    EXPECT_GE(command.name.size(), 6u);
    EXPECT_LE(command.name.size(), 23u);
    EXPECT_NE(command.name.size(), 21u);
    // Addresses are compared: the lookup has to give back the table's own entry, not a copy.
    EXPECT_EQ(find_command(command.name), &command);
  }
  EXPECT_EQ(names.size(), 83u);
  // The page databases' four and the region import run off the main thread, the databases' in
  // lines; the stops of sending and playback wait in their activity's line.
  EXPECT_EQ(sync, 30);
  // 30 and 53 make the 83 names above, so adding a command or changing its run mode means changing
  // the matching numbers here too.
  EXPECT_EQ(async, 53);
}

TEST(CommandTable, EveryBodyFitsItsRunMode) {
  for (const auto& command : commands()) {
    // An entry that says it is not available is passed over, so nothing is asked of its body.
    if (!command.available()) continue;
    EXPECT_EQ(std::holds_alternative<SyncBody>(command.body), command.run == Run::Sync) << command.name;
  }
}

TEST(CommandTable, MatchingIsExact) {
  // The near misses differ in case, spaces, one character or length. notification_permissio_ has
  // 23 bytes, the greatest length allowed above, and notification_permissions has 24; x is below
  // the least, and the run from a to u has 21, a length no command has.
  for (const char* name : {"KV_SET", "kv_set ", " kv_set", "kv-set", "", "kv_se", "notification_permissio_", "x", "abcdefghijklmnopqrstu",
                           "notification_permissions", "plugin:event|listen"}) {
    EXPECT_EQ(find_command(name), nullptr) << '"' << name << '"';
  }
  ASSERT_NE(find_command("kv_set"), nullptr);
}

TEST(CommandTable, NoBucketNeedsMoreThanTenComparisons) {
  std::map<std::size_t, int> by_length;
  for (const auto& command : commands()) by_length[command.name.size()]++;
  // With names grouped by length, a lookup that first picks the length compares at most ten; an
  // eleventh name of one length breaks this bound.
  for (auto [length, count] : by_length) EXPECT_LE(count, 10) << "names of " << length << " bytes";
}

// Flattens an entry to one line of text: name, run mode, key and kind of each argument in order,
// then the app, the states and whether it has a line function. cw_stop_sending, with no arguments
// and no app, gives "cw_stop_sending async CwManager in line".
std::string signature(const Command& command) {
  std::string out = std::string(command.name) + (command.run == Run::Sync ? " sync" : " async");
  for (const auto& arg : command.args) out += " " + std::string(arg.key) + ":" + std::string(kind_name(arg.kind));
  if (command.app) out += " app";
  for (const auto& state : command.states) out += " " + std::string(state.name);
  if (command.line) out += " in line";
  return out;
}

// Spot checks of argument keys, kinds and order where a mistake would reach the page.
TEST(CommandTable, ArgumentsInDecodingOrder) {
  const std::pair<const char*, const char*> cases[] = {
      {"tcp_connect", "tcp_connect async host:text port:u16 timeoutMs:u64 app TcpManager"},
      {"tcp_listen", "tcp_listen async port:u16 network:bool app TcpManager"},
      {"serial_open", "serial_open async port:text baudRate:u32 dtr:bool rts:bool app SerialManager"},
      {"serial_set_signals", "serial_set_signals async id:u32 dtr:optional bool rts:optional bool SerialManager"},
      {"notify", "notify async title:text body:text data:optional text app"},
      {"os_invoke", "os_invoke async name:text args:any JSON value app"},
      {"db_execute", "db_execute async name:text sql:text params:list of JSON values DbManager in line"},
      {"sstv_sweep", "sstv_sweep sync keep:list of texts now:number SstvManager"},
      {"sstv_send", "sstv_send async options:option record app SstvManager ModemManager in line"},
      {"ble_write", "ble_write async id:text characteristic:text data:text withResponse:bool BleManager in line"},
      {"region_download", "region_download async id:text fileName:text url:text expectedBytes:u64 app RegionManager"},
      {"region_import", "region_import async sourcePath:text RegionManager"},
      {"modem_capture", "modem_capture sync id:u32 seconds:u32 app ModemManager"},
      {"bundle_window_hidden", "bundle_window_hidden sync app"},
      {"api_fetch", "api_fetch async request:option record ApiClient"},
      {"kv_set", "kv_set sync key:text value:text KvStore"},
      {"cw_send", "cw_send async options:option record app CwManager ModemManager in line"},
      {"cw_stop_sending", "cw_stop_sending async CwManager in line"},
      {"bundle_apply", "bundle_apply sync by:text app BundleManager"},
      {"update_journal_take", "update_journal_take sync UpdateManager"},
  };
  for (auto [name, expected] : cases) {
    const Command* command = find_command(name);
    ASSERT_NE(command, nullptr) << name;
    EXPECT_EQ(signature(*command), expected);
  }
}

// Calls in a line wait for the ones before them: a link's writes share one, whatever spelling
// of the link names it, and so do the starts and stops of one activity; nothing else waits on
// them.
TEST(CommandTable, WritesOfOneLinkAndStartsAndStopsOfOneActivityShareALine) {
  std::vector<std::string_view> in_line;
  for (const auto& command : commands())
    if (command.line) in_line.push_back(command.name);
  EXPECT_EQ(in_line, (std::vector<std::string_view>{
                         "db_open", "db_execute", "db_query", "db_close", "modem_start", "modem_stop", "modem_write",
                         "tcp_write", "serial_write", "ble_write", "sstv_start", "sstv_stop", "sstv_send",
                         "sstv_stop_sending", "sstv_play", "sstv_stop_playing", "sstv_set_speaker", "cw_start",
                         "cw_stop", "cw_send", "cw_stop_sending"}));

  // A call needs an app to refer to; only its line is worked out here.
  auto app = shell::App::headless(shell::Config{});
  auto line = [&](std::string_view name, std::vector<Value> args) {
    const Command* command = find_command(name);
    if (!command->line) {
      // An ASSERT_ macro would not compile here, because it returns nothing from a lambda that
      // returns a string. Giving back the name lets the test go on.
      ADD_FAILURE() << name << " has no line";
      return std::string(name);
    }
    return command->line(Call{*app, std::move(args)});
  };
  const std::string data = "AA==";
  auto ble = [&](std::string id, std::string characteristic) {
    return line("ble_write", {id, characteristic, data, true});
  };
  // The line depends on the id and not on the data: both calls write to socket 3.
  EXPECT_EQ(line("tcp_write", {std::uint64_t{3}, data}), line("tcp_write", {std::uint64_t{3}, std::string("AQ==")}));
  EXPECT_NE(line("tcp_write", {std::uint64_t{3}, data}), line("tcp_write", {std::uint64_t{4}, data}));
  const std::set<std::string> kinds{line("tcp_write", {std::uint64_t{3}, data}), line("serial_write", {std::uint64_t{3}, data}),
                                    line("modem_write", {std::uint64_t{3}, data}), line("db_close", {std::string("3")})};
  EXPECT_EQ(kinds.size(), 4u) << "a socket, a port, a modem and a database of one number are four lines";
  // Letter case, the separator and a leading space in the address make no difference, and neither
  // does the characteristic, so writes to two characteristics of one device share a line.
  EXPECT_EQ(ble("aa:bb:cc:dd:ee:ff", "2a37"), ble(" AA-BB-CC-DD-EE-FF", "6e400002-b5a3-f393-e0a9-e50e24dcca9e"));
  EXPECT_NE(ble("aa:bb:cc:dd:ee:ff", "2a37"), ble("aa:bb:cc:dd:ee:00", "2a37"));

  // Each activity's starts and stops: one line, apart from every other activity's.
  const std::vector<std::vector<std::pair<std::string_view, std::vector<Value>>>> activities = {
      {{"modem_start", {nlohmann::json::object()}}, {"modem_stop", {std::uint64_t{1}}}, {"modem_stop", {std::uint64_t{2}}}},
      {{"sstv_start", {nlohmann::json::object()}}, {"sstv_stop", {}}},
      {{"sstv_send", {nlohmann::json::object()}}, {"sstv_stop_sending", {}}},
      {{"sstv_play", {std::string("sstv://localhost/pictures/a.wav")}}, {"sstv_stop_playing", {}}},
      {{"sstv_set_speaker", {nlohmann::json::object()}}},
      {{"cw_start", {nlohmann::json::object()}}, {"cw_stop", {}}},
      {{"cw_send", {nlohmann::json::object()}}, {"cw_stop_sending", {}}},
  };
  std::set<std::string> lines;
  for (const auto& calls : activities) {
    const std::string first = line(calls.front().first, calls.front().second);
    // Both modem_stop calls, for 1 and 2, must give modem_start's line: these are lined up for the
    // activity as a whole, not by id as the writes are.
    for (const auto& [name, args] : calls) EXPECT_EQ(line(name, args), first) << name;
    // A failed insert means that two activities share a line.
    EXPECT_TRUE(lines.insert(first).second) << first;
    EXPECT_FALSE(kinds.contains(first)) << first;
  }
}

}  // namespace
}  // namespace core
