// The table of the page's commands. A row without a body decodes its arguments and answers
// that it is not available in this build.

#include "api/client.hpp"
#include "autostart/commands.hpp"
#include "ble/manager.hpp"
#include "bundle/commands.hpp"
#include "core/command.hpp"
#include "cw/commands.hpp"
#include "cw/manager.hpp"
#include "db/commands.hpp"
#include "kv/commands.hpp"
#include "modem/commands.hpp"
#include "modem/manager.hpp"
#include "notify/commands.hpp"
#include "os/commands.hpp"
#include "regions/manager.hpp"
#include "serial/manager.hpp"
#include "shell/app.hpp"
#include "shell/facilities/start_at_sign_in.hpp"
#include "sstv/commands.hpp"
#include "sstv/manager.hpp"
#include "sstv/send_commands.hpp"
#include "tcp/manager.hpp"
#include "update/commands.hpp"

namespace core {

namespace {

using enum Run;
using enum Kind;

constexpr StateType kKv = state_of<kv::KvStore>;
constexpr StateType kDb = state_of<db::DbManager>;
constexpr StateType kTcp = state_of<tcp::TcpManager>;
constexpr StateType kApi = state_of<api::ApiClient>;
constexpr StateType kSerial = state_of<serial::SerialManager>;
constexpr StateType kBle = state_of<ble::BleManager>;
constexpr StateType kModem = state_of<modem::ModemManager>;
constexpr StateType kSstv = state_of<sstv::SstvManager>;
constexpr StateType kCw = state_of<cw::CwManager>;
constexpr StateType kUpdate = state_of<update::UpdateManager>;
constexpr StateType kRegion = state_of<regions::RegionManager>;
constexpr StateType kBundle = state_of<bundle::BundleManager>;

std::shared_ptr<sstv::SstvManager> sstv_of(const Call& c) { return c.app.state<sstv::SstvManager>(); }

// How SSTV and CW sending find a running modem's transmit controller.
sending::TncLookup tnc_lookup(const Call& c) {
  return [modems = c.app.state<modem::ModemManager>()](std::uint32_t id)
             -> std::expected<std::shared_ptr<afsk_modem::Tnc>, std::string> {
    if (auto running = modems->get(id); !running) return std::unexpected(running.error());
    // The registry of this build keeps no transmit controllers yet.
    return std::unexpected(std::string("the audio modem is not running"));
  };
}

const std::vector<Command>& table() {
  // A row reads best kept together, as the table's columns.
  // clang-format off
  static const std::vector<Command> rows = {
      // Key-value store and page databases
      {.name = "kv_set", .run = Sync, .args = {{"key", Text}, {"value", Text}}, .states = {kKv},
       .body = [](Call& c) { return result_of(kv::kv_set(c.state<kv::KvStore>(), c.text(0), c.text(1))); }},
      {.name = "kv_delete", .run = Sync, .args = {{"key", Text}}, .states = {kKv},
       .body = [](Call& c) { return result_of(kv::kv_delete(c.state<kv::KvStore>(), c.text(0))); }},
      {.name = "kv_all", .run = Sync, .states = {kKv},
       .body = [](Call& c) { return result_of(kv::kv_all(c.state<kv::KvStore>())); }},
      {.name = "db_open", .run = Sync, .args = {{"name", Text}}, .states = {kDb},
       .body = [](Call& c) { return result_of(db::db_open(c.state<db::DbManager>(), c.text(0))); }},
      {.name = "db_execute", .run = Sync, .args = {{"name", Text}, {"sql", Text}, {"params", JsonList}},
       .states = {kDb},
       .body = [](Call& c) {
         return result_of(db::db_execute(c.state<db::DbManager>(), c.text(0), c.text(1), c.json(2)));
       }},
      {.name = "db_query", .run = Sync, .args = {{"name", Text}, {"sql", Text}, {"params", JsonList}},
       .states = {kDb},
       .body = [](Call& c) {
         return result_of(db::db_query(c.state<db::DbManager>(), c.text(0), c.text(1), c.json(2)));
       }},
      {.name = "db_close", .run = Sync, .args = {{"name", Text}}, .states = {kDb},
       .body = [](Call& c) { return result_of(db::db_close(c.state<db::DbManager>(), c.text(0))); }},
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
       .states = {kModem}},
      {.name = "modem_stop", .run = Async, .args = {{"id", U32}}, .states = {kModem}},
      {.name = "modem_write", .run = Async, .args = {{"id", U32}, {"data", Text}}, .states = {kModem}},
      {.name = "modem_stats", .run = Sync, .args = {{"id", U32}}, .states = {kModem}},
      {.name = "modem_capture", .run = Sync, .args = {{"id", U32}, {"seconds", U32}}, .app = true, .states = {kModem}},
      {.name = "modem_devices", .run = Async, .body = [](Call) { return modem::modem_devices(); }},
      {.name = "modem_ptt_devices", .run = Async, .body = [](Call) { return modem::modem_ptt_devices(); }},
      // Network and device links
      {.name = "tcp_connect", .run = Async, .args = {{"host", Text}, {"port", U16}, {"timeoutMs", U64}}, .app = true,
       .states = {kTcp}},
      {.name = "tcp_write", .run = Async, .args = {{"id", U32}, {"data", Text}}, .states = {kTcp}},
      {.name = "tcp_close", .run = Async, .args = {{"id", U32}}, .states = {kTcp}},
      {.name = "tcp_listen", .run = Async, .args = {{"port", U16}, {"network", Bool}}, .app = true, .states = {kTcp}},
      {.name = "tcp_unlisten", .run = Async, .args = {{"id", U32}}, .states = {kTcp}},
      {.name = "tcp_local_addresses", .run = Sync},
      {.name = "serial_list", .run = Async},
      {.name = "serial_open", .run = Async, .args = {{"port", Text}, {"baudRate", U32}, {"dtr", Bool}, {"rts", Bool}},
       .app = true, .states = {kSerial}},
      {.name = "serial_write", .run = Async, .args = {{"id", U32}, {"data", Text}}, .states = {kSerial}},
      {.name = "serial_set_signals", .run = Async, .args = {{"id", U32}, {"dtr", OptionalBool}, {"rts", OptionalBool}},
       .states = {kSerial}},
      {.name = "serial_close", .run = Async, .args = {{"id", U32}}, .states = {kSerial}},
      {.name = "ble_state", .run = Async, .app = true, .states = {kBle}},
      {.name = "ble_scan_start", .run = Async, .app = true, .states = {kBle}},
      {.name = "ble_scan_stop", .run = Async, .states = {kBle}},
      {.name = "ble_connect", .run = Async, .args = {{"id", Text}, {"name", OptionalText}}, .app = true,
       .states = {kBle}},
      {.name = "ble_link", .run = Async, .args = {{"id", Text}}, .states = {kBle}},
      {.name = "ble_subscribe", .run = Async, .args = {{"id", Text}, {"characteristic", Text}}, .states = {kBle}},
      {.name = "ble_write", .run = Async,
       .args = {{"id", Text}, {"characteristic", Text}, {"data", Text}, {"withResponse", Bool}}, .states = {kBle}},
      {.name = "ble_disconnect", .run = Async, .args = {{"id", Text}}, .states = {kBle}},
      // SSTV and CW
      {.name = "sstv_start", .run = Async, .args = {{"options", Record, "StartOptions"}}, .app = true,
       .states = {kSstv}},
      {.name = "sstv_stop", .run = Async, .states = {kSstv}},
      {.name = "sstv_set_locked_mode", .run = Sync, .args = {{"name", Text}}, .states = {kSstv}},
      {.name = "sstv_stats", .run = Sync, .states = {kSstv}},
      {.name = "sstv_sweep", .run = Sync, .args = {{"keep", TextList}, {"now", Number}}, .states = {kSstv},
       .body = [](Call& c) { return result_of(sstv::sstv_sweep(c.state<sstv::SstvManager>(), c.texts(0), c.number(1))); }},
      {.name = "sstv_delete_files", .run = Sync, .args = {{"names", TextList}}, .states = {kSstv},
       .body = [](Call& c) { return result_of(sstv::sstv_delete_files(c.state<sstv::SstvManager>(), c.texts(0))); }},
      {.name = "sstv_send", .run = Async, .args = {{"options", Record, "SendOptions"}}, .app = true,
       .states = {kSstv, kModem},
       .body = [](Call c) { return sstv::sstv_send(c.app, sstv_of(c), tnc_lookup(c), c.json(0)); }},
      {.name = "sstv_send_seconds", .run = Sync, .args = {{"options", Record, "SendOptions"}},
       .body = [](Call& c) { return result_of(sstv::sstv_send_seconds(c.json(0))); }},
      {.name = "sstv_stop_sending", .run = Sync, .states = {kSstv},
       .body = [](Call& c) { return result_of(sstv::sstv_stop_sending(c.state<sstv::SstvManager>())); }},
      {.name = "sstv_is_sending", .run = Sync, .states = {kSstv},
       .body = [](Call& c) { return result_of(sstv::sstv_is_sending(c.state<sstv::SstvManager>())); }},
      {.name = "sstv_export_sound", .run = Async, .args = {{"options", Record, "SendOptions"}, {"name", Text}},
       .states = {kSstv},
       .body = [](Call c) { return sstv::sstv_export_sound(sstv_of(c), c.json(0), c.text(1)); }},
      {.name = "sstv_keep_picture", .run = Async, .args = {{"png", Text}}, .states = {kSstv},
       .body = [](Call c) { return sstv::sstv_keep_picture(sstv_of(c), c.text(0)); }},
      {.name = "sstv_take_photo", .run = Async, .args = {{"path", Text}}, .states = {kSstv},
       .body = [](Call c) { return sstv::sstv_take_photo(sstv_of(c), c.text(0)); }},
      {.name = "sstv_play", .run = Async, .args = {{"uri", Text}}, .app = true, .states = {kSstv},
       .body = [](Call c) { return sstv::sstv_play(c.app, sstv_of(c), c.text(0)); }},
      {.name = "sstv_stop_playing", .run = Sync, .states = {kSstv},
       .body = [](Call& c) { return result_of(sstv::sstv_stop_playing(c.state<sstv::SstvManager>())); }},
      {.name = "sstv_playback_position", .run = Sync, .states = {kSstv},
       .body = [](Call& c) { return result_of(sstv::sstv_playback_position(c.state<sstv::SstvManager>())); }},
      {.name = "sstv_save_recording", .run = Async, .args = {{"path", Text}, {"name", Text}}, .app = true,
       .states = {kSstv},
       .body = [](Call c) { return sstv::sstv_save_recording(sstv_of(c), c.text(0), c.text(1)); }},
      {.name = "sstv_save_to_photos", .run = Async, .args = {{"path", Text}, {"album", Text}, {"name", Text}},
       .app = true, .states = {kSstv},
       .body = [](Call c) { return sstv::sstv_save_to_photos(sstv_of(c), c.text(0), c.text(1), c.text(2)); }},
      {.name = "sstv_set_speaker", .run = Async, .args = {{"options", Record, "SpeakerOptions"}}, .app = true,
       .states = {kSstv},
       .body = [](Call c) { return sstv::sstv_set_speaker(c.app, sstv_of(c), c.json(0)); }},
      {.name = "cw_start", .run = Async, .args = {{"options", Record, "StartOptions"}}, .app = true,
       .states = {kCw}},
      {.name = "cw_stop", .run = Async, .states = {kCw}},
      {.name = "cw_stats", .run = Sync, .states = {kCw}},
      {.name = "cw_send", .run = Async, .args = {{"options", Record, "SendOptions"}}, .app = true,
       .states = {kCw, kModem},
       .body = [](Call c) { return cw::cw_send(c.app, c.app.state<cw::CwManager>(), tnc_lookup(c), c.json(0)); }},
      {.name = "cw_send_seconds", .run = Sync, .args = {{"options", Record, "SendOptions"}},
       .body = [](Call& c) { return result_of(cw::cw_send_seconds(c.json(0))); }},
      {.name = "cw_stop_sending", .run = Sync, .states = {kCw},
       .body = [](Call& c) { return result_of(cw::cw_stop_sending(c.state<cw::CwManager>())); }},
      {.name = "cw_is_sending", .run = Sync, .states = {kCw},
       .body = [](Call& c) { return result_of(cw::cw_is_sending(c.state<cw::CwManager>())); }},
      // Bundles, updates, map regions and the service
      {.name = "bundle_state", .run = Sync, .states = {kBundle},
       .body = [](Call& c) { return result_of(bundle::bundle_state(c.state<bundle::BundleManager>())); }},
      {.name = "bundle_check", .run = Async, .args = {{"baseUrl", Text}}, .states = {kBundle}},
      {.name = "bundle_download", .run = Async, .app = true, .states = {kBundle}},
      {.name = "bundle_apply", .run = Sync, .args = {{"by", Text}}, .app = true, .states = {kBundle},
       .body = [](Call& c) {
         return result_of(bundle::bundle_apply(c.app, c.state<bundle::BundleManager>(), c.text(0)));
       }},
      {.name = "bundle_alive", .run = Sync, .states = {kBundle},
       .body = [](Call& c) { return result_of(bundle::bundle_alive(c.state<bundle::BundleManager>())); }},
      {.name = "bundle_confirm", .run = Sync, .states = {kBundle},
       .body = [](Call& c) { return result_of(bundle::bundle_confirm(c.state<bundle::BundleManager>())); }},
      {.name = "bundle_window_hidden", .run = Sync, .app = true,
       .body = [](Call& c) { return result_of(bundle::bundle_window_hidden(c.app)); }},
      {.name = "update_check", .run = Async, .args = {{"baseUrl", Text}}, .app = true, .states = {kUpdate}},
      {.name = "update_download", .run = Async, .app = true, .states = {kUpdate}},
      {.name = "update_install", .run = Async, .app = true, .states = {kUpdate}},
      {.name = "update_held", .run = Sync, .states = {kUpdate},
       .body = [](Call& c) { return result_of(update::update_held(c.state<update::UpdateManager>())); }},
      {.name = "update_journal_take", .run = Sync, .states = {kUpdate},
       .body = [](Call& c) { return result_of(update::update_journal_take(c.state<update::UpdateManager>())); }},
      {.name = "regions_list", .run = Sync, .states = {kRegion}},
      {.name = "region_delete", .run = Sync, .args = {{"id", Text}}, .states = {kRegion}},
      {.name = "region_path", .run = Sync, .args = {{"id", Text}}, .states = {kRegion}},
      {.name = "region_import", .run = Sync, .args = {{"sourcePath", Text}}, .states = {kRegion}},
      {.name = "region_download", .run = Async,
       .args = {{"id", Text}, {"fileName", Text}, {"url", Text}, {"expectedBytes", U64}}, .app = true,
       .states = {kRegion}},
      {.name = "region_cancel", .run = Sync, .args = {{"id", Text}}, .states = {kRegion}},
      {.name = "api_fetch", .run = Async, .args = {{"request", Record, "ApiRequest"}}, .states = {kApi}},
  };
  // clang-format on
  return rows;
}

}  // namespace

std::span<const Command> commands() { return table(); }

std::optional<std::string> Call::optional_text(std::size_t i) const {
  if (std::holds_alternative<std::monostate>(args[i])) return std::nullopt;
  return std::get<std::string>(args[i]);
}

std::optional<bool> Call::optional_flag(std::size_t i) const {
  if (std::holds_alternative<std::monostate>(args[i])) return std::nullopt;
  return std::get<bool>(args[i]);
}

}  // namespace core
