/*
 * Turns the receiver's callbacks into picture files and events for the page. image_started fixes
 * started_at_, and the picture and its recording take their names from it until the next picture
 * starts. For each block the caller runs record, then the receiver, which may call back into the
 * image methods, then identify and send_notes. The recorder and the identification listener report
 * through callbacks that hold this object's address, so it must stay where it was built.
 */
#include "sstv/heard.hpp"

#include <unistd.h>

#include <cmath>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "common/utf8.hpp"
#include "sstv/folders.hpp"
#include "sstv/names.hpp"
#include "sstv/png_file.hpp"

namespace sstv {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr auto kPreviewEvery = 1000ms;
// Fewer lines than this make no picture.
constexpr std::size_t kLeastLines = 16;
constexpr std::string_view kPreviewPrefix = "sstv-live-";

// JSON has no number for NaN or infinity, so these go out as null.
json finite_or_null(double value) { return std::isfinite(value) ? json(value) : json(nullptr); }

// A plain cast would turn a negative size into a huge one, so it becomes 0 first.
std::uint32_t dimension(std::int64_t value) { return static_cast<std::uint32_t>(std::max<std::int64_t>(value, 0)); }

std::string preview_name(std::uint64_t n) { return fmt::format("{}{}.png", kPreviewPrefix, n); }

}  // namespace

Heard::Heard(common::Emitter emitter, std::filesystem::path root, std::uint32_t rate, bool record, common::Clocks clock)
    : emitter_(std::move(emitter)),
      root_(std::move(root)),
      clock_(std::move(clock)),
      ident_(rate, [this](const cw::IdReport& report) {
        (*emitter_)("sstv-id", {{"picture", report.picture},
                                {"text", report.text},
                                {"after", report.after},
                                {"final", report.final},
                                {"pitchHz", finite_or_null(report.pitch_hz)},
                                {"wpm", finite_or_null(report.wpm)}});
      }) {
  // Without recording the recorder is never made, so every use of it tests for it first.
  if (record) {
    recorder_.emplace(rate, [this](const std::filesystem::path& path, bool kept) { recording_closed(path, kept); });
  }
}

std::string Heard::base_name(const std::string& mode_name) const {
  return fmt::format("{}-{}", started_at_, slug(mode_name));
}

void Heard::image_started(const sstv_modem::Reception& reception) {
  const sstv_modem::SstvMode& mode = *reception.mode;
  started_at_ = clock_.wall_ms();
  // Lets the new picture's first preview go out without waiting for the interval.
  last_preview_.reset();
  file_failure_noted_ = false;
  const std::string base = base_name(mode.name);
  const std::string picture = address_of(Folder::Pictures, base + ".png");
  // The recording shares the picture's base name; recording_closed relies on this to find the
  // picture.
  if (recorder_) {
    if (auto path = Folders::path(root_, Folder::Pictures, base + ".wav")) recorder_->start(*path);
  }
  (*emitter_)("sstv-started", {{"mode", mode.name},
                               {"width", mode.width},
                               {"height", mode.height},
                               {"fromVis", reception.from_vis},
                               {"mistuneHz", finite_or_null(reception.mistune_hz)},
                               {"startedAt", static_cast<double>(started_at_)},
                               {"picture", picture}});
  // The listener gets the same address as the event, so a later identification can name its
  // picture.
  ident_.picture_started(picture);
}

void Heard::lines_decoded(const sstv_modem::Reception& reception) {
  // A picture that has its finish is left to image_finished, which writes the final file.
  if (reception.finish) return;
  const auto now = clock_.monotonic();
  // After a preview at 0 ms, lines at 400 and 999 ms are passed over and those at 1000 ms make the
  // next one.
  if (last_preview_ && now - *last_preview_ < kPreviewEvery) return;
  // Set before the write, so a failed preview also waits a full interval before the next try.
  last_preview_ = now;
  const sstv_modem::SstvMode& mode = *reception.mode;
  // The count runs on through the whole listening and is not reset for each picture, so no preview
  // address is used twice in it.
  const std::uint64_t n = preview_count_++;
  const std::string name = preview_name(n);
  // The name holds just the prefix, digits and ".png", so path does not refuse it and can be
  // dereferenced below.
  auto path = Folders::path(root_, Folder::Live, name);
  if (auto written = write_png(*path, reception.pixels, dimension(mode.width), dimension(mode.height), true); !written) {
    file_failed(written.error());
    return;
  }
  // Keeps the newest two, so the page can still load the one before. After preview 2 is written
  // the count is 3 and preview 0 goes.
  if (preview_count_ >= 3) ::unlink(Folders::path(root_, Folder::Live, preview_name(preview_count_ - 3))->c_str());
  (*emitter_)("sstv-progress", {{"mode", mode.name},
                                {"linesDone", reception.lines_done},
                                {"height", mode.height},
                                {"preview", address_of(Folder::Live, name)}});
}

void Heard::image_finished(const sstv_modem::Reception& reception) {
  const sstv_modem::SstvMode& mode = *reception.mode;
  const std::uint64_t finished_at = clock_.wall_ms();
  const std::string base = base_name(mode.name);
  // Stays empty when there are too few lines or the write fails. The recorder, the event and the
  // identification listener all learn from it whether a picture was saved.
  std::string uri;
  if (reception.lines_done >= kLeastLines) {
    auto path = Folders::path(root_, Folder::Pictures, base + ".png");
    auto written = write_png(*path, reception.pixels, dimension(mode.width),
                             static_cast<std::uint32_t>(reception.lines_done), false);
    if (written) uri = address_of(Folder::Pictures, base + ".png");
    else file_failed(written.error());
  }
  clear_previews(root_);
  if (recorder_ && recorder_->recording()) recorder_->end_picture(!uri.empty());
  const std::string finish(sstv_modem::finish_text(reception.finish.value_or(sstv_modem::Finish::interrupted)));
  (*emitter_)("sstv-finished", {{"mode", mode.name},
                                {"width", mode.width},
                                {"height", mode.height},
                                {"linesDone", reception.lines_done},
                                {"finish", finish},
                                {"fromVis", reception.from_vis},
                                {"slantPpm", finite_or_null(reception.slant_ppm)},
                                {"syncsFound", reception.syncs_found},
                                {"startedAt", static_cast<double>(started_at_)},
                                {"finishedAt", static_cast<double>(finished_at)},
                                {"uri", uri}});
  const bool interrupted = reception.finish == sstv_modem::Finish::interrupted;
  // An interrupted picture passes 0 in place of after_ms.
  ident_.picture_ended(uri, interrupted ? 0.0 : reception.after_ms);
}

void Heard::record(std::span<const float> block) {
  if (!recorder_) return;
  for (const float x : block) recorder_->push(x);
  // Follows the whole block, so samples are handed on once per block and not one by one.
  recorder_->flush_chunk();
}

void Heard::identify(std::span<const float> block) { ident_.feed(block); }

void Heard::send_notes() {
  if (!recorder_) return;
  for (const auto& text : recorder_->take_notes()) file_failed(text);
}

void Heard::end() {
  // The recorder closes before the notes are sent, so a failure while closing is still reported.
  if (recorder_) recorder_->close();
  send_notes();
  ident_.end();
  clear_previews(root_);
}

void Heard::clear_previews(const std::filesystem::path& root) {
  std::error_code error;
  const std::filesystem::directory_iterator end;
  // A missing folder sets the error and the loop does not run; an error on the way ends it early.
  for (std::filesystem::directory_iterator it(Folders::folder(root, Folder::Live), error); !error && it != end;
       it.increment(error)) {
    if (common::lossy_utf8(it->path().filename().string()).starts_with(kPreviewPrefix)) ::unlink(it->path().c_str());
  }
}

void Heard::note(const std::string& text) { (*emitter_)("sstv-note", {{"text", text}}); }

void Heard::file_failed(const std::string& text) {
  // exchange sets the flag and gives its former value, so the first call alone goes on to the
  // note. The flag holds until the next image_started, so failures in the recording after the
  // picture count with it.
  if (std::exchange(file_failure_noted_, true)) return;
  note(text);
}

void Heard::recording_closed(const std::filesystem::path& path, bool kept) {
  // Without a byte count there is no recording to announce, and no event is sent.
  auto bytes = sstv_modem::settle_recording(path, kept);
  if (!bytes) return;
  std::filesystem::path picture = path;
  // "5-x.wav" becomes "5-x.png", the name image_finished gave the picture.
  picture.replace_extension("png");
  auto picture_address = Folders::url_of(root_, picture);
  auto recording_address = Folders::url_of(root_, path);
  if (!picture_address || !recording_address) return;
  auto seconds = sstv_modem::recording_seconds(*bytes, recorder_->rate());
  (*emitter_)("sstv-recording", {{"picture", *picture_address},
                                 {"recording", *recording_address},
                                 {"bytes", static_cast<double>(*bytes)},
                                 {"seconds", seconds ? json(*seconds) : json(nullptr)}});
}

}  // namespace sstv
