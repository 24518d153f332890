/*
 * Turns the page's SSTV commands into calls on the manager and on the sending, export, copy and
 * playback functions, and their results into JSON. A command that takes options parses them first,
 * so a bad option is answered before any work is queued. Work on files or devices is packed into a
 * `Work` lambda, run by `spawn_blocking` and awaited; the quick questions and stops run directly
 * on the caller's thread. The lambdas hold the manager by shared pointer, so it lives until the
 * work is done.
 */
#include "sstv/send_commands.hpp"

#include <fmt/format.h>

#include "common/invalid_arg.hpp"

#include "sstv/emitter.hpp"
#include "sstv/export.hpp"
#include "sstv/folders.hpp"
#include "sstv/pictures_to_send.hpp"
#include "sstv/send.hpp"
#include "sstv/send_options.hpp"
#include "sstv/send_request.hpp"
#include "sstv/user_copies.hpp"

namespace sstv {
namespace {

using Work = std::function<std::expected<Json, std::string>()>;

// Puts a prefix before a start failure, as in "Could not send the picture: a picture is already
// being sent".
std::string not_sent(std::string_view why) { return fmt::format("Could not send the picture: {}", why); }

// Moves a value into JSON or passes the error text on unchanged; it fits functions whose result
// type converts to `Json` by itself.
template <class T>
std::expected<Json, std::string> as_answer(std::expected<T, std::string> result) {
  if (!result) return std::unexpected(std::move(result.error()));
  return Json(std::move(*result));
}

}  // namespace

// Work for the blocking pool is made before the co_await: GCC 12 destroys a lambda with
// captures that is made inside a co_await expression twice.

std::expected<Json, std::string> sstv_send_seconds(const nlohmann::json& options) {
  auto o = read_send_options(options);
  if (!o) return std::unexpected(common::invalid_arg("options", "sstv_send_seconds", o.error()));
  auto mode = sstv_modem::mode_named(o->modes_json, o->mode);
  if (!mode) return std::unexpected(mode.error());
  // The length comes from the mode and the Morse settings alone; the picture is not opened.
  return Json(seconds(*mode, o->cw_id, o->cw_wpm, o->cw_pitch_hz));
}

// Answers the route's text as soon as the sending thread has started; how the sending ends comes
// later in the `sstv-send-finished` event.
Answer sstv_send(shell::App& app, SstvManager& sstv, sending::TncLookup tnc_of, nlohmann::json options) {
  auto o = read_send_options(options);
  if (!o) co_return std::unexpected(common::invalid_arg("options", "sstv_send", o.error()));
  // `app` is held by reference and must outlive the work, unlike the manager, which the lambda
  // shares.
  Work work = [&app, sstv = sstv.shared_from_this(), tnc_of = std::move(tnc_of),
               o = std::move(*o)]() -> std::expected<Json, std::string> {
    auto via = start_sending(*sstv, tnc_of, o, window(app));
    if (!via) return std::unexpected(not_sent(via.error()));
    return Json(*via);
  };
  co_return co_await runtime::spawn_blocking<Json>("sending the picture", std::move(work));
}

// Answers null whether or not a picture was going out.
std::expected<Json, std::string> sstv_stop_sending(SstvManager& sstv) {
  sstv.transmission().stop();
  return Json(nullptr);
}

std::expected<Json, std::string> sstv_is_sending(SstvManager& sstv) { return Json(sstv.transmission().sending()); }

Answer sstv_export_sound(SstvManager& sstv, nlohmann::json options, std::string name) {
  auto o = read_send_options(options);
  if (!o) co_return std::unexpected(common::invalid_arg("options", "sstv_export_sound", o.error()));
  Work work = [sstv = sstv.shared_from_this(), o = std::move(*o),
               name = std::move(name)]() -> std::expected<Json, std::string> {
    auto exported = export_sound(sstv->data_folder(), o, name);
    if (!exported) return std::unexpected(exported.error());
    return Json{{"uri", exported->uri}, {"path", exported->path}};
  };
  co_return co_await runtime::spawn_blocking<Json>("making the sound", std::move(work));
}

// The text is taken by value and moved into the lambda, since the work runs on the pool while the
// coroutine is suspended.
Answer sstv_keep_picture(SstvManager& sstv, std::string png) {
  Work work = [sstv = sstv.shared_from_this(), png = std::move(png)] {
    return as_answer(keep_picture(sstv->data_folder(), png));
  };
  co_return co_await runtime::spawn_blocking<Json>("keeping the picture", std::move(work));
}

Answer sstv_take_photo(SstvManager& sstv, std::string path) {
  Work work = [sstv = sstv.shared_from_this(), path = std::move(path)] {
    return as_answer(take_photo(sstv->data_folder(), path));
  };
  co_return co_await runtime::spawn_blocking<Json>("reading the photo", std::move(work));
}

Answer sstv_save_recording(SstvManager& sstv, std::string path, std::string name) {
  Work work = [sstv = sstv.shared_from_this(), path = std::move(path), name = std::move(name)] {
    return as_answer(save_recording(sstv->data_folder(), path, name, shell::user_folder));
  };
  co_return co_await runtime::spawn_blocking<Json>("saving the recording", std::move(work));
}

Answer sstv_save_to_photos(SstvManager& sstv, std::string path, std::string album, std::string name) {
  Work work = [sstv = sstv.shared_from_this(), path = std::move(path), album = std::move(album),
               name = std::move(name)] {
    return as_answer(save_to_photos(sstv->data_folder(), path, album, name, shell::user_folder));
  };
  co_return co_await runtime::spawn_blocking<Json>("saving the picture", std::move(work));
}

Answer sstv_set_speaker(shell::App& app, SstvManager& sstv, nlohmann::json options) {
  auto settings = read_speaker_options(options);
  if (!settings) co_return std::unexpected(common::invalid_arg("options", "sstv_set_speaker", settings.error()));
  // Mutable, because the settings are moved out of the lambda when it runs, which makes it good
  // for one run.
  Work work = [&app, sstv = sstv.shared_from_this(),
               settings = std::move(*settings)]() mutable -> std::expected<Json, std::string> {
    // The listen copy is applied again only when `set_speaker_settings` returns true; the answer
    // is null either way.
    if (sstv->set_speaker_settings(std::move(settings))) sstv->apply_listen_copy(window(app));
    return Json(nullptr);
  };
  co_return co_await runtime::spawn_blocking<Json>("setting the speaker copy", std::move(work));
}

Answer sstv_play(shell::App& app, SstvManager& sstv, std::string uri) {
  Work work = [&app, sstv = sstv.shared_from_this(), uri = std::move(uri)]() -> std::expected<Json, std::string> {
    // An address that names no file is not refused here: the empty result goes to `play_recording`
    // along with the address.
    auto file = Folders::resolve(sstv->data_folder(), uri);
    return as_answer(play_recording(sstv->playback(), file, uri, sstv->audio(), window(app)));
  };
  co_return co_await runtime::spawn_blocking<Json>("playing the recording", std::move(work));
}

std::expected<Json, std::string> sstv_playback_position(SstvManager& sstv) { return Json(sstv.playback()->position()); }

std::expected<Json, std::string> sstv_stop_playing(SstvManager& sstv) {
  sstv.stop_playing();
  return Json(nullptr);
}

}  // namespace sstv
