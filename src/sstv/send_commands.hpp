/*
 * Declares the commands in two forms. Those returning `Answer` are coroutines that run their work
 * on the blocking pool and finish when it is done, and the others answer directly on the caller's
 * thread. In both, a failure is the text in the `unexpected` side.
 */
#pragma once
// Bodies of the SSTV commands of sending, export, playback, the speaker copy and the copies
// into the user's folders.

#include <expected>
#include <string>

#include <nlohmann/json.hpp>

#include "runtime/runtime.hpp"
#include "sending/route.hpp"
#include "sstv/manager.hpp"

namespace shell {
class App;
}

namespace sstv {

using Json = nlohmann::ordered_json;
using Answer = runtime::Task<std::expected<Json, std::string>>;

std::expected<Json, std::string> sstv_send_seconds(const nlohmann::json& options);
// Options and texts come by value because the coroutine may outlive the caller's arguments; `app`
// stays a reference and must outlive the work.
Answer sstv_send(shell::App& app, SstvManager& sstv, sending::TncLookup tnc_of, nlohmann::json options);
std::expected<Json, std::string> sstv_stop_sending(SstvManager& sstv);
std::expected<Json, std::string> sstv_is_sending(SstvManager& sstv);
Answer sstv_export_sound(SstvManager& sstv, nlohmann::json options, std::string name);

Answer sstv_keep_picture(SstvManager& sstv, std::string png);
Answer sstv_take_photo(SstvManager& sstv, std::string path);
Answer sstv_save_recording(SstvManager& sstv, std::string path, std::string name);
Answer sstv_save_to_photos(SstvManager& sstv, std::string path, std::string album, std::string name);

Answer sstv_set_speaker(shell::App& app, SstvManager& sstv, nlohmann::json options);

Answer sstv_play(shell::App& app, SstvManager& sstv, std::string uri);
std::expected<Json, std::string> sstv_playback_position(SstvManager& sstv);
std::expected<Json, std::string> sstv_stop_playing(SstvManager& sstv);

}  // namespace sstv
