// The table of the page's commands. A row without a body decodes its arguments and answers
// that it is not available in this build; rows get their bodies as their modules land.

#include <fmt/format.h>

#include "bundle/commands.hpp"
#include "core/command.hpp"
#include "db/commands.hpp"
#include "kv/commands.hpp"
#include "modem/ptt_devices.hpp"
#include "notify/commands.hpp"
#include "shell/app.hpp"
#include "update/commands.hpp"

namespace core {

namespace {

using K = Kind;
constexpr Run S = Run::Sync;
constexpr Run A = Run::Async;

kv::KvStore& kv_store(Call& c) { return *c.app.state<kv::KvStore>(); }
db::DbManager& databases(Call& c) { return *c.app.state<db::DbManager>(); }

const std::vector<Command>& table() {
  static const std::vector<Command> rows = {
      // Key-value store and page databases
      {"kv_set", S, {{"key", K::Text}, {"value", K::Text}}, false, {State::Kv},
       [](Call& c) { return result_of(kv::kv_set(kv_store(c), c.text(0), c.text(1))); }},
      {"kv_delete", S, {{"key", K::Text}}, false, {State::Kv}, [](Call& c) { return result_of(kv::kv_delete(kv_store(c), c.text(0))); }},
      {"kv_all", S, {}, false, {State::Kv}, [](Call& c) { return result_of(kv::kv_all(kv_store(c))); }},
      {"db_open", S, {{"name", K::Text}}, false, {State::Db}, [](Call& c) { return result_of(db::db_open(databases(c), c.text(0))); }},
      {"db_execute", S, {{"name", K::Text}, {"sql", K::Text}, {"params", K::JsonList}}, false, {State::Db},
       [](Call& c) { return result_of(db::db_execute(databases(c), c.text(0), c.text(1), c.json(2))); }},
      {"db_query", S, {{"name", K::Text}, {"sql", K::Text}, {"params", K::JsonList}}, false, {State::Db},
       [](Call& c) { return result_of(db::db_query(databases(c), c.text(0), c.text(1), c.json(2))); }},
      {"db_close", S, {{"name", K::Text}}, false, {State::Db}, [](Call& c) { return result_of(db::db_close(databases(c), c.text(0))); }},
      // Desktop
      {"notify", A, {{"title", K::Text}, {"body", K::Text}, {"data", K::OptionalText}}, true, {}},
      {"notification_permission", S, {}, true, {}, [](Call&) -> Result { return notify::notification_permission(); }},
      {"autostart_enabled", S, {}, true, {}},
      {"autostart_set", S, {{"enabled", K::Bool}}, true, {}},
      {"os_invoke", A, {{"name", K::Text}, {"args", K::AnyJson}}, true, {}},
      // Packet modem
      {"modem_start", A, {{"options", K::Record, "StartOptions"}}, true, {State::Modem}},
      {"modem_stop", A, {{"id", K::U32}}, false, {State::Modem}},
      {"modem_write", A, {{"id", K::U32}, {"data", K::Text}}, false, {State::Modem}},
      {"modem_stats", S, {{"id", K::U32}}, false, {State::Modem}},
      {"modem_capture", S, {{"id", K::U32}, {"seconds", K::U32}}, true, {State::Modem}},
      {"modem_devices", A, {}, false, {}},
      {"modem_ptt_devices", A, {}, false, {}, nullptr, [](Call) { return modem::modem_ptt_devices(); }},
      // Network and device links
      {"tcp_connect", A, {{"host", K::Text}, {"port", K::U16}, {"timeoutMs", K::U64}}, true, {State::Tcp}},
      {"tcp_write", A, {{"id", K::U32}, {"data", K::Text}}, false, {State::Tcp}},
      {"tcp_close", A, {{"id", K::U32}}, false, {State::Tcp}},
      {"tcp_listen", A, {{"port", K::U16}, {"network", K::Bool}}, true, {State::Tcp}},
      {"tcp_unlisten", A, {{"id", K::U32}}, false, {State::Tcp}},
      {"tcp_local_addresses", S, {}, false, {}},
      {"serial_list", A, {}, false, {}},
      {"serial_open", A, {{"port", K::Text}, {"baudRate", K::U32}, {"dtr", K::Bool}, {"rts", K::Bool}}, true, {State::Serial}},
      {"serial_write", A, {{"id", K::U32}, {"data", K::Text}}, false, {State::Serial}},
      {"serial_set_signals", A, {{"id", K::U32}, {"dtr", K::OptionalBool}, {"rts", K::OptionalBool}}, false, {State::Serial}},
      {"serial_close", A, {{"id", K::U32}}, false, {State::Serial}},
      {"ble_state", A, {}, true, {State::Ble}},
      {"ble_scan_start", A, {}, true, {State::Ble}},
      {"ble_scan_stop", A, {}, false, {State::Ble}},
      {"ble_connect", A, {{"id", K::Text}, {"name", K::OptionalText}}, true, {State::Ble}},
      {"ble_link", A, {{"id", K::Text}}, false, {State::Ble}},
      {"ble_subscribe", A, {{"id", K::Text}, {"characteristic", K::Text}}, false, {State::Ble}},
      {"ble_write", A, {{"id", K::Text}, {"characteristic", K::Text}, {"data", K::Text}, {"withResponse", K::Bool}}, false,
       {State::Ble}},
      {"ble_disconnect", A, {{"id", K::Text}}, false, {State::Ble}},
      // SSTV and CW
      {"sstv_start", A, {{"options", K::Record, "StartOptions"}}, true, {State::Sstv}},
      {"sstv_stop", A, {}, false, {State::Sstv}},
      {"sstv_set_locked_mode", S, {{"name", K::Text}}, false, {State::Sstv}},
      {"sstv_stats", S, {}, false, {State::Sstv}},
      {"sstv_sweep", S, {{"keep", K::TextList}, {"now", K::Number}}, false, {State::Sstv}},
      {"sstv_delete_files", S, {{"names", K::TextList}}, false, {State::Sstv}},
      {"sstv_send", A, {{"options", K::Record, "SendOptions"}}, true, {State::Sstv, State::Modem}},
      {"sstv_send_seconds", S, {{"options", K::Record, "SendOptions"}}, false, {}},
      {"sstv_stop_sending", S, {}, false, {State::Sstv}},
      {"sstv_is_sending", S, {}, false, {State::Sstv}},
      {"sstv_export_sound", A, {{"options", K::Record, "SendOptions"}, {"name", K::Text}}, false, {State::Sstv}},
      {"sstv_keep_picture", A, {{"png", K::Text}}, false, {State::Sstv}},
      {"sstv_take_photo", A, {{"path", K::Text}}, false, {State::Sstv}},
      {"sstv_play", A, {{"uri", K::Text}}, true, {State::Sstv}},
      {"sstv_stop_playing", S, {}, false, {State::Sstv}},
      {"sstv_playback_position", S, {}, false, {State::Sstv}},
      {"sstv_save_recording", A, {{"path", K::Text}, {"name", K::Text}}, true, {State::Sstv}},
      {"sstv_save_to_photos", A, {{"path", K::Text}, {"album", K::Text}, {"name", K::Text}}, true, {State::Sstv}},
      {"sstv_set_speaker", A, {{"options", K::Record, "SpeakerOptions"}}, true, {State::Sstv}},
      {"cw_start", A, {{"options", K::Record, "StartOptions"}}, true, {State::Cw}},
      {"cw_stop", A, {}, false, {State::Cw}},
      {"cw_stats", S, {}, false, {State::Cw}},
      {"cw_send", A, {{"options", K::Record, "SendOptions"}}, true, {State::Cw, State::Modem}},
      {"cw_send_seconds", S, {{"options", K::Record, "SendOptions"}}, false, {}},
      {"cw_stop_sending", S, {}, false, {State::Cw}},
      {"cw_is_sending", S, {}, false, {State::Cw}},
      // Bundles, updates, map regions and the service
      {"bundle_state", S, {}, false, {State::Bundle},
       [](Call& c) { return result_of(bundle::bundle_state(*c.app.state<bundle::BundleManager>())); }},
      {"bundle_check", A, {{"baseUrl", K::Text}}, false, {State::Bundle}},
      {"bundle_download", A, {}, true, {State::Bundle}},
      {"bundle_apply", S, {{"by", K::Text}}, true, {State::Bundle},
       [](Call& c) { return result_of(bundle::bundle_apply(c.app, *c.app.state<bundle::BundleManager>(), c.text(0))); }},
      {"bundle_alive", S, {}, false, {State::Bundle},
       [](Call& c) { return result_of(bundle::bundle_alive(*c.app.state<bundle::BundleManager>())); }},
      {"bundle_confirm", S, {}, false, {State::Bundle},
       [](Call& c) { return result_of(bundle::bundle_confirm(*c.app.state<bundle::BundleManager>())); }},
      {"bundle_window_hidden", S, {}, true, {}, [](Call& c) { return result_of(bundle::bundle_window_hidden(c.app)); }},
      {"update_check", A, {{"baseUrl", K::Text}}, true, {State::Update}},
      {"update_download", A, {}, true, {State::Update}},
      {"update_install", A, {}, true, {State::Update}},
      {"update_held", S, {}, false, {State::Update},
       [](Call& c) { return result_of(update::update_held(*c.app.state<update::UpdateManager>())); }},
      {"update_journal_take", S, {}, false, {State::Update},
       [](Call& c) { return result_of(update::update_journal_take(*c.app.state<update::UpdateManager>())); }},
      {"regions_list", S, {}, false, {State::Region}},
      {"region_delete", S, {{"id", K::Text}}, false, {State::Region}},
      {"region_path", S, {{"id", K::Text}}, false, {State::Region}},
      {"region_import", S, {{"sourcePath", K::Text}}, false, {State::Region}},
      {"region_download", A, {{"id", K::Text}, {"fileName", K::Text}, {"url", K::Text}, {"expectedBytes", K::U64}}, true,
       {State::Region}},
      {"region_cancel", S, {{"id", K::Text}}, false, {State::Region}},
      {"api_fetch", A, {{"request", K::Record, "ApiRequest"}}, false, {State::Api}},
  };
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
