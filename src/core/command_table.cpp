// The table of the page's commands: per command its run mode, argument keys and kinds, the state
// objects it needs and its body, the owning module's plain function.

#include <fmt/format.h>

#include "api/client.hpp"
#include "api/commands.hpp"
#include "autostart/commands.hpp"
#include "ble/commands.hpp"
#include "ble/manager.hpp"
#include "bundle/commands.hpp"
#include "core/call_lines.hpp"
#include "core/command.hpp"
#include "core/identity.hpp"
#include "cw/commands.hpp"
#include "cw/manager.hpp"
#include "db/commands.hpp"
#include "http/service.hpp"
#include "kv/commands.hpp"
#include "modem/commands.hpp"
#include "modem/manager.hpp"
#include "notify/commands.hpp"
#include "os/commands.hpp"
#include "regions/commands.hpp"
#include "regions/manager.hpp"
#include "serial/commands.hpp"
#include "serial/mac.hpp"
#include "serial/manager.hpp"
#include "shell/app.hpp"
#include "shell/facilities/start_at_sign_in.hpp"
#include "sstv/commands.hpp"
#include "sstv/manager.hpp"
#include "sstv/send_commands.hpp"
#include "tcp/commands.hpp"
#include "tcp/manager.hpp"
#include "update/commands.hpp"

namespace core {

namespace {

using enum Run;
using enum Kind;

// Tags for the states column of the table. A body reaches its object through Call::state, which
// dereferences the pointer without a test of its own and relies on the dispatcher having checked
// the row's states. A body that starts using another manager therefore needs that manager's tag in
// its row as well.
constexpr StateType kKv = state_of<kv::KvStore>;
constexpr StateType kDb = state_of<db::DbManager>;
constexpr StateType kTcp = state_of<tcp::TcpManager>;
constexpr StateType kApi = state_of<api::ApiClient>;
constexpr StateType kSerial = state_of<serial::SerialManager>;
constexpr StateType kBle = state_of<ble::BleManager>;
// Besides the modem's own rows, sstv_send and cw_send list this tag, because their bodies call
// tnc_lookup, which uses the modem manager.
constexpr StateType kModem = state_of<modem::ModemManager>;
constexpr StateType kSstv = state_of<sstv::SstvManager>;
constexpr StateType kCw = state_of<cw::CwManager>;
constexpr StateType kUpdate = state_of<update::UpdateManager>;
constexpr StateType kRegion = state_of<regions::RegionManager>;
constexpr StateType kBundle = state_of<bundle::BundleManager>;

// Events of a body go to the application's pages.
common::EventSink to_pages(shell::App& app) {
  // The sink holds the application by reference, so it must not be called after the application is
  // gone. It adds nothing to the event: name and payload go to emit as the body gave them.
  return [&app](std::string_view event, const nlohmann::ordered_json& payload) { app.emit(event, payload); };
}

// Calls on one page database run one after another, in the order the page made them.
std::string database_of(const Call& c) { return database_line(c.text(0)); }

// The starts and stops of one activity share a line: a stop made right after a start stops what
// that start began, instead of running first and leaving it on.
template <const std::string_view& kLine>
std::string activity(const Call&) {
  // The line is a template argument because LineOf is a plain function pointer and cannot carry a
  // captured name; each instantiation is a function of its own. The call is ignored, so ids do not
  // matter: modem_stop for id 3 and for id 4 both queue on "modem starts and stops", together with
  // modem_start.
  return std::string(kLine);
}

// Stops that only raise a flag, as calls in their activity's line.
runtime::Task<common::Result<Json>> stop_sstv_sending(Call c) {
  // The module's function returns its result directly, but a line belongs to asynchronous rows, so
  // this coroutine gives the stop the form of one. A stop asked for right after sstv_send waits
  // until that send has answered, then runs. The Call is taken by value and lives in the
  // coroutine's frame.
  co_return result_of(sstv::sstv_stop_sending(c.state<sstv::SstvManager>()));
}
runtime::Task<common::Result<Json>> stop_sstv_playing(Call c) {
  // Queues behind sstv_play on the playback line. Sending has another line, so stopping playback
  // does not wait for a transmission's answer.
  co_return result_of(sstv::sstv_stop_playing(c.state<sstv::SstvManager>()));
}
runtime::Task<common::Result<Json>> stop_cw_sending(Call c) {
  // Queues behind cw_send in the same way. Listening has its own line, so cw_start and cw_stop
  // neither delay this nor wait for it.
  co_return result_of(cw::cw_stop_sending(c.state<cw::CwManager>()));
}

// What one link or modem sends goes out in the order the page asked, awaited or not: a page
// that forwards bytes as they come cuts a stream into pieces that only make sense in order.
std::string socket_line(const Call& c) { return fmt::format("tcp {}", c.integer(0)); }
// The prefix keeps the numbers of different managers apart: id 3 gives "serial 3" here and "tcp 3"
// for a socket, so a slow serial port does not hold up a socket with the same number.
std::string serial_line(const Call& c) { return fmt::format("serial {}", c.integer(0)); }
// For id 3 this is "modem 3", a different line from the one modem_start and modem_stop share.
// Writes to one modem keep their order among themselves, but take no place among the starts and
// stops.
std::string modem_line(const Call& c) { return fmt::format("modem {}", c.integer(0)); }
// Every spelling of one address is one link; writes of its characteristics share the line,
// as the device may read them as one stream. An id that is no address fails in its turn.
std::string ble_line(const Call& c) {
  // Naming a line cannot reject a call, since the function returns just a string. When parsing
  // fails, the text as given serves as the name, and reporting the error is left to the body. The
  // characteristic is not part of the name.
  auto address = serial::parse_mac(c.text(0));
  // The parentheses keep the choice inside the concatenation, as + binds tighter than ?:. Both
  // outcomes carry the prefix, so a Bluetooth line cannot meet a socket or serial line.
  return "ble " + (address ? serial::format_mac(*address) : c.text(0));
}

// An argument the table decodes as u32.
std::uint32_t u32(const Call& c, std::size_t i) { return static_cast<std::uint32_t>(c.integer(i)); }

// How SSTV and CW sending find a running modem's transmit controller.
sending::TncLookup tnc_lookup(const Call& c) {
  // Captures the manager's pointer and not the Call, because the sender may use the lookup after
  // the Call has ended. The pointer is used without a test, so a row whose body calls this must
  // list kModem in its states.
  return [modems = c.app.state<modem::ModemManager>()](std::uint32_t id)
             -> std::expected<std::shared_ptr<afsk_modem::Tnc>, std::string> {
    // An error for the id passes through to the sender unchanged. On success the sender holds a
    // share in the controller, which therefore lives at least as long as the sender keeps it.
    return modems->tnc(id);
  };
}

// Built on the first call, under C++'s thread-safe initialisation of local statics, and constant
// afterwards. The numbers in a body are positions in that row's args: in db_execute, 0 is name, 1
// is sql and 2 is params, so reordering the keys means renumbering the body. An accessor that does
// not fit the decoded kind throws std::bad_variant_access, while the position itself is not
// checked. A body that takes Call& is a SyncBody and one that takes Call is an AsyncBody, which
// must agree with run. Designated initialisers must follow the order of the fields in Command.
const std::vector<Command>& table() {
  // A row reads best kept together, as the table's columns.
  // clang-format off
  static const std::vector<Command> rows = {
      // Key-value store and page databases
      {.name = "kv_set", .run = Sync, .args = {{"key", Text}, {"value", Text}}, .states = {kKv},
       .body = [](Call& c) { return result_of(kv::kv_set(c.state<kv::KvStore>(), c.text(0), c.take_text(1))); }},
      {.name = "kv_delete", .run = Sync, .args = {{"key", Text}}, .states = {kKv},
       .body = [](Call& c) { return result_of(kv::kv_delete(c.state<kv::KvStore>(), c.text(0))); }},
      {.name = "kv_all", .run = Sync, .states = {kKv},
       .body = [](Call& c) { return result_of(kv::kv_all(c.state<kv::KvStore>())); }},
      {.name = "db_open", .run = Async, .args = {{"name", Text}}, .states = {kDb}, .line = database_of,
       .body = [](Call c) { return db::db_open(c.app.state<db::DbManager>(), c.text(0)); }},
      {.name = "db_execute", .run = Async, .args = {{"name", Text}, {"sql", Text}, {"params", JsonList}},
       .states = {kDb}, .line = database_of,
       .body = [](Call c) { return db::db_execute(c.app.state<db::DbManager>(), c.text(0), c.take_text(1), c.take_json(2)); }},
      {.name = "db_query", .run = Async, .args = {{"name", Text}, {"sql", Text}, {"params", JsonList}},
       .states = {kDb}, .line = database_of,
       .body = [](Call c) { return db::db_query(c.app.state<db::DbManager>(), c.text(0), c.take_text(1), c.take_json(2)); }},
      {.name = "db_close", .run = Async, .args = {{"name", Text}}, .states = {kDb}, .line = database_of,
       .body = [](Call c) { return db::db_close(c.app.state<db::DbManager>(), c.text(0)); }},
      // Desktop
      {.name = "notify", .run = Async, .args = {{"title", Text}, {"body", Text}, {"data", OptionalText}}, .app = true,
       .body = [](Call c) { return notify::notify(c.app, c.text(0), c.text(1), c.optional_text(2)); }},
      {.name = "notification_permission", .run = Sync, .app = true,
       .body = [](Call&) { return result_of(notify::notification_permission()); }},
      {.name = "autostart_enabled", .run = Sync, .app = true,
       .body = [](Call& c) { return result_of(autostart::autostart_enabled(shell::start_at_sign_in(c.app))); }},
      {.name = "autostart_set", .run = Sync, .args = {{"enabled", Bool}}, .app = true,
       .body = [](Call& c) { return result_of(autostart::autostart_set(shell::start_at_sign_in(c.app), c.flag(0))); }},
      {.name = "os_invoke", .run = Async, .args = {{"name", Text}, {"args", AnyJson}}, .app = true,
       .body = [](Call c) { return os::os_invoke(c.app, c.text(0), c.json(1)); }},
      // Packet modem
      {.name = "modem_start", .run = Async, .args = {{"options", Record, "StartOptions"}}, .app = true,
       .states = {kModem}, .line = activity<kModemStartsLine>,
       .body = [](Call c) { return modem::modem_start(c.app, c.state<modem::ModemManager>(), c.json(0)); }},
      {.name = "modem_stop", .run = Async, .args = {{"id", U32}}, .states = {kModem},
       .line = activity<kModemStartsLine>,
       .body = [](Call c) { return modem::modem_stop(c.state<modem::ModemManager>(), u32(c, 0)); }},
      {.name = "modem_write", .run = Async, .args = {{"id", U32}, {"data", Text}}, .states = {kModem},
       .line = modem_line,
       .body = [](Call c) { return modem::modem_write(c.state<modem::ModemManager>(), u32(c, 0), c.take_text(1)); }},
      {.name = "modem_stats", .run = Sync, .args = {{"id", U32}}, .states = {kModem},
       .body = [](Call& c) { return common::Result<Json>(modem::modem_stats(c.state<modem::ModemManager>(), u32(c, 0))); }},
      {.name = "modem_capture", .run = Sync, .args = {{"id", U32}, {"seconds", U32}}, .app = true, .states = {kModem},
       .body = [](Call& c) {
         // Both numbers are held as u64 and narrowed by u32(). No bits are lost, because the row
         // declares them U32: a seconds value of 4294967296 is refused while decoding and does not
         // reach this line.
         return result_of(modem::modem_capture(c.app, c.state<modem::ModemManager>(), u32(c, 0), u32(c, 1)));
       }},
      {.name = "modem_devices", .run = Async, .body = [](Call) { return modem::modem_devices(); }},
      {.name = "modem_ptt_devices", .run = Async, .body = [](Call) { return modem::modem_ptt_devices(); }},
      // Network and device links
      {.name = "tcp_connect", .run = Async, .args = {{"host", Text}, {"port", U16}, {"timeoutMs", U64}}, .app = true,
       .states = {kTcp},
       .body = [](Call c) {
         // The body is no coroutine itself: it returns the module's task, and its Call need not
         // live as long as that task. A function that goes on after a suspension should own what
         // it needs rather than refer into the Call. The row names no line, so a connect starts at
         // once and two of them can be under way together.
         return tcp::tcp_connect(c.app.state<tcp::TcpManager>(), to_pages(c.app), c.text(0),
                                 static_cast<std::uint16_t>(c.integer(1)), c.integer(2));
       }},
      {.name = "tcp_write", .run = Async, .args = {{"id", U32}, {"data", Text}}, .states = {kTcp}, .line = socket_line,
       .body = [](Call c) {
         // take_text moves the data out of the Call, so position 1 is empty of use afterwards. The
         // row's line comes from the id: writes to socket 3 follow one another, while those to
         // socket 4 go on beside them.
         return tcp::tcp_write(c.app.state<tcp::TcpManager>(), static_cast<std::uint32_t>(c.integer(0)), c.take_text(1));
       }},
      {.name = "tcp_close", .run = Async, .args = {{"id", U32}}, .states = {kTcp},
       .body = [](Call c) {
         // The row has no line, so a close starts at once instead of queuing behind writes waiting
         // on the same socket's line. Giving it socket_line would make it wait for their answers.
         return tcp::tcp_close(c.app.state<tcp::TcpManager>(), static_cast<std::uint32_t>(c.integer(0)));
       }},
      {.name = "tcp_listen", .run = Async, .args = {{"port", U16}, {"network", Bool}}, .app = true, .states = {kTcp},
       .body = [](Call c) {
         // Decoding lets port 0 through, as U16 has an upper bound and refuses negatives but has
         // no other minimum; what 0 means is up to tcp_listen. The flag is the required network
         // argument, so leaving it out refuses the call.
         return tcp::tcp_listen(c.app.state<tcp::TcpManager>(), to_pages(c.app),
                                static_cast<std::uint16_t>(c.integer(0)), c.flag(1));
       }},
      {.name = "tcp_unlisten", .run = Async, .args = {{"id", U32}}, .states = {kTcp},
       .body = [](Call c) {
         // Takes a u32 id as tcp_close does, but goes to another function of the manager, so the
         // two commands are not interchangeable. It has no line and starts at once.
         return tcp::tcp_unlisten(c.app.state<tcp::TcpManager>(), static_cast<std::uint32_t>(c.integer(0)));
       }},
      {.name = "tcp_local_addresses", .run = Sync, .body = [](Call&) { return tcp::tcp_local_addresses(); }},
      {.name = "serial_list", .run = Async, .body = [](Call) { return serial::serial_list(); }},
      {.name = "serial_open", .run = Async, .args = {{"port", Text}, {"baudRate", U32}, {"dtr", Bool}, {"rts", Bool}},
       .app = true, .states = {kSerial},
       .body = [](Call c) {
         // Here port is a text, unlike the numeric port of the TCP rows. Both signals are plain
         // Bool, so the page has to state them when opening: a missing key or a null is refused
         // before the port is touched.
         return serial::serial_open(c.app.state<serial::SerialManager>(), to_pages(c.app), c.text(0),
                                    static_cast<std::uint32_t>(c.integer(1)), c.flag(2), c.flag(3));
       }},
      {.name = "serial_write", .run = Async, .args = {{"id", U32}, {"data", Text}}, .states = {kSerial},
       .line = serial_line,
       .body = [](Call c) {
         // The same pattern as tcp_write, on the line "serial" plus the id. The data is moved and
         // the id is read from another position, so the order in which the arguments are evaluated
         // does not matter.
         return serial::serial_write(c.app.state<serial::SerialManager>(), static_cast<std::uint32_t>(c.integer(0)),
                                     c.take_text(1));
       }},
      {.name = "serial_set_signals", .run = Async, .args = {{"id", U32}, {"dtr", OptionalBool}, {"rts", OptionalBool}},
       .states = {kSerial},
       .body = [](Call c) {
         // The signals have three states here. For {"id":2,"dtr":false} the body gets false for
         // dtr and nullopt for rts, so it can tell a signal to be lowered from one the page did
         // not mention; an explicit null counts as not mentioned. The row has no line, so a change
         // of signals takes no place among the queued writes.
         return serial::serial_set_signals(c.app.state<serial::SerialManager>(),
                                           static_cast<std::uint32_t>(c.integer(0)), c.optional_flag(1),
                                           c.optional_flag(2));
       }},
      {.name = "serial_close", .run = Async, .args = {{"id", U32}}, .states = {kSerial},
       .body = [](Call c) {
         // Starts at once, like tcp_close, without a place behind the writes on the port's line.
         return serial::serial_close(c.app.state<serial::SerialManager>(), static_cast<std::uint32_t>(c.integer(0)));
       }},
      // The Bluetooth LE events go out through the manager, which setup gave the application.
      {.name = "ble_state", .run = Async, .app = true, .states = {kBle},
       .body = [](Call c) { return ble::ble_state(c.state<ble::BleManager>()); }},
      {.name = "ble_scan_start", .run = Async, .app = true, .states = {kBle},
       .body = [](Call c) { return ble::ble_scan_start(c.state<ble::BleManager>()); }},
      {.name = "ble_scan_stop", .run = Async, .states = {kBle},
       .body = [](Call c) { return ble::ble_scan_stop(c.state<ble::BleManager>()); }},
      {.name = "ble_connect", .run = Async, .args = {{"id", Text}, {"name", OptionalText}}, .app = true,
       .states = {kBle},
       .body = [](Call c) { return ble::ble_connect(c.state<ble::BleManager>(), c.text(0), c.optional_text(1)); }},
      {.name = "ble_link", .run = Async, .args = {{"id", Text}}, .states = {kBle},
       .body = [](Call c) { return ble::ble_link(c.state<ble::BleManager>(), c.text(0)); }},
      {.name = "ble_subscribe", .run = Async, .args = {{"id", Text}, {"characteristic", Text}}, .states = {kBle},
       .body = [](Call c) { return ble::ble_subscribe(c.state<ble::BleManager>(), c.text(0), c.text(1)); }},
      {.name = "ble_write", .run = Async,
       .args = {{"id", Text}, {"characteristic", Text}, {"data", Text}, {"withResponse", Bool}}, .states = {kBle},
       .line = ble_line,
       .body = [](Call c) {
         // The id goes on as the page spelled it; the uniform spelling from ble_line serves for
         // the line's name alone. Data is moved out, while the id and the characteristic stay in
         // the Call. withResponse is required and has no default here.
         return ble::ble_write(c.state<ble::BleManager>(), c.text(0), c.text(1), c.take_text(2), c.flag(3));
       }},
      {.name = "ble_disconnect", .run = Async, .args = {{"id", Text}}, .states = {kBle},
       .body = [](Call c) { return ble::ble_disconnect(c.state<ble::BleManager>(), c.text(0)); }},
      // SSTV and CW
      {.name = "sstv_start", .run = Async, .args = {{"options", Record, "StartOptions"}}, .app = true,
       .states = {kSstv}, .line = activity<kSstvListeningLine>,
       .body = [](Call c) { return sstv::sstv_start(c.app, c.state<sstv::SstvManager>(), c.json(0)); }},
      {.name = "sstv_stop", .run = Async, .states = {kSstv}, .line = activity<kSstvListeningLine>,
       .body = [](Call c) { return sstv::sstv_stop(c.state<sstv::SstvManager>()); }},
      {.name = "sstv_set_locked_mode", .run = Sync, .args = {{"name", Text}}, .states = {kSstv},
       .body = [](Call& c) { return result_of(sstv::sstv_set_locked_mode(c.state<sstv::SstvManager>(), c.text(0))); }},
      {.name = "sstv_stats", .run = Sync, .states = {kSstv},
       .body = [](Call& c) { return result_of(sstv::sstv_stats(c.state<sstv::SstvManager>())); }},
      {.name = "sstv_sweep", .run = Sync, .args = {{"keep", TextList}, {"now", Number}}, .states = {kSstv},
       .body = [](Call& c) { return result_of(sstv::sstv_sweep(c.state<sstv::SstvManager>(), c.texts(0), c.number(1))); }},
      {.name = "sstv_delete_files", .run = Sync, .args = {{"names", TextList}}, .states = {kSstv},
       .body = [](Call& c) { return result_of(sstv::sstv_delete_files(c.state<sstv::SstvManager>(), c.texts(0))); }},
      {.name = "sstv_send", .run = Async, .args = {{"options", Record, "SendOptions"}}, .app = true,
       .states = {kSstv, kModem}, .line = activity<kSstvSendingLine>,
       .body = [](Call c) { return sstv::sstv_send(c.app, c.state<sstv::SstvManager>(), tnc_lookup(c), c.take_json(0)); }},
      {.name = "sstv_send_seconds", .run = Sync, .args = {{"options", Record, "SendOptions"}},
       .body = [](Call& c) { return result_of(sstv::sstv_send_seconds(c.json(0))); }},
      {.name = "sstv_stop_sending", .run = Async, .states = {kSstv}, .line = activity<kSstvSendingLine>,
       .body = stop_sstv_sending},
      {.name = "sstv_is_sending", .run = Sync, .states = {kSstv},
       .body = [](Call& c) { return result_of(sstv::sstv_is_sending(c.state<sstv::SstvManager>())); }},
      {.name = "sstv_export_sound", .run = Async, .args = {{"options", Record, "SendOptions"}, {"name", Text}},
       .states = {kSstv},
       .body = [](Call c) { return sstv::sstv_export_sound(c.state<sstv::SstvManager>(), c.json(0), c.text(1)); }},
      {.name = "sstv_keep_picture", .run = Async, .args = {{"png", Text}}, .states = {kSstv},
       .body = [](Call c) { return sstv::sstv_keep_picture(c.state<sstv::SstvManager>(), c.text(0)); }},
      {.name = "sstv_take_photo", .run = Async, .args = {{"path", Text}}, .states = {kSstv},
       .body = [](Call c) { return sstv::sstv_take_photo(c.state<sstv::SstvManager>(), c.text(0)); }},
      {.name = "sstv_play", .run = Async, .args = {{"uri", Text}}, .app = true, .states = {kSstv},
       .line = activity<kSstvPlaybackLine>,
       .body = [](Call c) { return sstv::sstv_play(c.app, c.state<sstv::SstvManager>(), c.text(0)); }},
      {.name = "sstv_stop_playing", .run = Async, .states = {kSstv}, .line = activity<kSstvPlaybackLine>,
       .body = stop_sstv_playing},
      {.name = "sstv_playback_position", .run = Sync, .states = {kSstv},
       .body = [](Call& c) { return result_of(sstv::sstv_playback_position(c.state<sstv::SstvManager>())); }},
      {.name = "sstv_save_recording", .run = Async, .args = {{"path", Text}, {"name", Text}}, .app = true,
       .states = {kSstv},
       .body = [](Call c) { return sstv::sstv_save_recording(c.state<sstv::SstvManager>(), c.text(0), c.text(1)); }},
      {.name = "sstv_save_to_photos", .run = Async, .args = {{"path", Text}, {"album", Text}, {"name", Text}},
       .app = true, .states = {kSstv},
       .body = [](Call c) {
         // The order is path, album, name. All three are texts, so the compiler would not notice
         // two of them swapped, here or in the row's args; the same holds for sstv_save_recording.
         return sstv::sstv_save_to_photos(c.state<sstv::SstvManager>(), c.text(0), c.text(1), c.text(2));
       }},
      {.name = "sstv_set_speaker", .run = Async, .args = {{"options", Record, "SpeakerOptions"}}, .app = true,
       .states = {kSstv}, .line = activity<kSstvSpeakerLine>,
       .body = [](Call c) { return sstv::sstv_set_speaker(c.app, c.state<sstv::SstvManager>(), c.json(0)); }},
      {.name = "cw_start", .run = Async, .args = {{"options", Record, "StartOptions"}}, .app = true,
       .states = {kCw}, .line = activity<kCwListeningLine>,
       .body = [](Call c) { return cw::cw_start(c.app, c.state<cw::CwManager>(), c.json(0)); }},
      {.name = "cw_stop", .run = Async, .states = {kCw}, .line = activity<kCwListeningLine>,
       .body = [](Call c) { return cw::cw_stop(c.state<cw::CwManager>()); }},
      {.name = "cw_stats", .run = Sync, .states = {kCw},
       .body = [](Call& c) { return result_of(cw::cw_stats(c.state<cw::CwManager>())); }},
      {.name = "cw_send", .run = Async, .args = {{"options", Record, "SendOptions"}}, .app = true,
       .states = {kCw, kModem}, .line = activity<kCwSendingLine>,
       .body = [](Call c) { return cw::cw_send(c.app, c.state<cw::CwManager>(), tnc_lookup(c), c.take_json(0)); }},
      {.name = "cw_send_seconds", .run = Sync, .args = {{"options", Record, "SendOptions"}},
       .body = [](Call& c) { return result_of(cw::cw_send_seconds(c.json(0))); }},
      {.name = "cw_stop_sending", .run = Async, .states = {kCw}, .line = activity<kCwSendingLine>,
       .body = stop_cw_sending},
      {.name = "cw_is_sending", .run = Sync, .states = {kCw},
       .body = [](Call& c) { return result_of(cw::cw_is_sending(c.state<cw::CwManager>())); }},
      // Bundles, updates, map regions and the service
      {.name = "bundle_state", .run = Sync, .states = {kBundle},
       .body = [](Call& c) { return result_of(bundle::bundle_state(c.state<bundle::BundleManager>())); }},
      {.name = "bundle_check", .run = Async, .args = {{"baseUrl", Text}}, .states = {kBundle},
       .body = [](Call c) {
         // The client is asked for with the limit meant for a check, while bundle_download passes
         // kDownloadLimit. The two calls look alike, so take care to keep each with its own limit.
         // The address comes from the page and is handed on as it stands.
         return bundle::bundle_check(c.state<bundle::BundleManager>(),
                                     http::service_client(kVersion, bundle::kCheckLimit), c.text(0));
       }},
      {.name = "bundle_download", .run = Async, .app = true, .states = {kBundle},
       .body = [](Call c) {
         // The row decodes no arguments, so the page cannot name what to fetch in this call: the
         // body has the manager, the client and the event sink to go by.
         return bundle::bundle_download(c.state<bundle::BundleManager>(),
                                        http::service_client(kVersion, bundle::kDownloadLimit), to_pages(c.app));
       }},
      {.name = "bundle_apply", .run = Sync, .args = {{"by", Text}}, .app = true, .states = {kBundle},
       .body = [](Call& c) {
         // In a Sync row the body gets the Call by reference and must return a finished result,
         // with no task to wait for. result_of turns the module's JSON into the ordered form of
         // the dispatcher and passes an error text on unchanged.
         return result_of(bundle::bundle_apply(c.app, c.state<bundle::BundleManager>(), c.text(0)));
       }},
      {.name = "bundle_alive", .run = Sync, .states = {kBundle},
       .body = [](Call& c) { return result_of(bundle::bundle_alive(c.state<bundle::BundleManager>())); }},
      {.name = "bundle_confirm", .run = Sync, .states = {kBundle},
       .body = [](Call& c) { return result_of(bundle::bundle_confirm(c.state<bundle::BundleManager>())); }},
      {.name = "bundle_window_hidden", .run = Sync, .app = true,
       .body = [](Call& c) { return result_of(bundle::bundle_window_hidden(c.app)); }},
      {.name = "update_check", .run = Async, .args = {{"baseUrl", Text}}, .app = true, .states = {kUpdate},
       .body = [](Call c) {
         // The version comes from the application's configuration, whereas the bundle rows pass
         // kVersion. update_download and update_install use the same source, so the three steps
         // describe the running program alike.
         return update::update_check(c.state<update::UpdateManager>(), c.app.config(),
                                     update::this_process(c.app.config().version), c.text(0));
       }},
      {.name = "update_download", .run = Async, .app = true, .states = {kUpdate},
       .body = [](Call c) {
         // Unlike update_check this takes no base URL from the page. The sink is passed because
         // this step, unlike the check, has events to send to the pages.
         return update::update_download(c.state<update::UpdateManager>(), c.app.config(),
                                        update::this_process(c.app.config().version), to_pages(c.app));
       }},
      {.name = "update_install", .run = Async, .app = true, .states = {kUpdate},
       .body = [](Call c) {
         // The restart is left to the main loop, which ends the program from its own thread.
         update::Restart restart = [&app = c.app](const std::filesystem::path& program) {
           // The outer capture binds to the application itself and not to the Call, so it holds
           // after the Call has ended. The path is copied into the inner function, because the
           // parameter is a reference and the main loop may run the function after this callback
           // has returned.
           app.run_on_main([&app, program] { app.restart(program); });
         };
         // The table supplies how to restart; whether and when to call it is left to
         // update_install, which takes the callback over by move.
         return update::update_install(c.state<update::UpdateManager>(),
                                       update::this_process(c.app.config().version), std::move(restart));
       }},
      {.name = "update_held", .run = Sync, .states = {kUpdate},
       .body = [](Call& c) { return result_of(update::update_held(c.state<update::UpdateManager>())); }},
      {.name = "update_journal_take", .run = Sync, .states = {kUpdate},
       .body = [](Call& c) { return result_of(update::update_journal_take(c.state<update::UpdateManager>())); }},
      {.name = "regions_list", .run = Sync, .states = {kRegion},
       .body = [](Call& c) { return result_of(regions::regions_list(c.state<regions::RegionManager>())); }},
      {.name = "region_delete", .run = Sync, .args = {{"id", Text}}, .states = {kRegion},
       .body = [](Call& c) { return result_of(regions::region_delete(c.state<regions::RegionManager>(), c.text(0))); }},
      {.name = "region_path", .run = Sync, .args = {{"id", Text}}, .states = {kRegion},
       .body = [](Call& c) { return result_of(regions::region_path(c.state<regions::RegionManager>(), c.text(0))); }},
      {.name = "region_import", .run = Async, .args = {{"sourcePath", Text}}, .states = {kRegion},
       .body = [](Call c) { return regions::region_import(c.state<regions::RegionManager>(), c.text(0)); }},
      {.name = "region_download", .run = Async,
       .args = {{"id", Text}, {"fileName", Text}, {"url", Text}, {"expectedBytes", U64}}, .app = true,
       .states = {kRegion},
       .body = [](Call c) {
         // expectedBytes is passed as the full u64, with no cast. A negative number such as -1 is
         // refused while decoding, so it cannot turn into a huge size here. The three texts before
         // it are id, fileName and url in that order, and the compiler would not notice a swap.
         // region_cancel names a region by the same id key but is a Sync row, so it does not queue
         // behind the download.
         return regions::region_download(c.app, c.state<regions::RegionManager>(), c.text(0), c.text(1), c.text(2),
                                         c.integer(3));
       }},
      {.name = "region_cancel", .run = Sync, .args = {{"id", Text}}, .states = {kRegion},
       .body = [](Call& c) { return result_of(regions::region_cancel(c.state<regions::RegionManager>(), c.text(0))); }},
      {.name = "api_fetch", .run = Async, .args = {{"request", Record, "ApiRequest"}}, .states = {kApi},
       .body = [](Call c) { return api::api_fetch(c.state<api::ApiClient>(), c.take_json(0)); }},
  };
  // clang-format on
  return rows;
}

}  // namespace

// The span points into the static vector, which is neither changed nor moved after it is built, so
// callers may keep it and references to its rows.
std::span<const Command> commands() { return table(); }

// Decoding gives monostate both for a missing key and for null, so a body cannot tell these apart.
// An empty string is a value and comes back as one.
std::optional<std::string> Call::optional_text(std::size_t i) const {
  if (std::holds_alternative<std::monostate>(args[i])) return std::nullopt;
  // Returns a copy and leaves the argument in place, unlike take_text, so it can be read again.
  return std::get<std::string>(args[i]);
}

// Test the result with has_value or compare it with nullopt before reading the flag: an optional
// that holds false still converts to true in a condition.
std::optional<bool> Call::optional_flag(std::size_t i) const {
  if (std::holds_alternative<std::monostate>(args[i])) return std::nullopt;
  // Reached for true and false alone under OptionalBool; an argument of a kind that does not
  // decode to a bool would throw std::bad_variant_access here.
  return std::get<bool>(args[i]);
}

}  // namespace core
