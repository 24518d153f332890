/*
 * Sends one picture: `start_sending` prepares the request, the input guard and the route on the
 * caller's thread and moves them into the transmission's thread, where `send` runs. There the
 * sound is made only once `play_over` asks for it at a given rate, and its blocks also feed the
 * speaker copy when there is one. `Counted::read` stores the lines gone out in one atomic, which
 * the progress reports and the finished event both read.
 */
#include "sstv/send.hpp"

#include <algorithm>
#include <chrono>

#include "common/utf8.hpp"
#include "sending/chunks.hpp"
#include "sending/reporter.hpp"
#include "sstv/speaker.hpp"

namespace sstv {
namespace {

using namespace std::chrono_literals;
using Lines = std::shared_ptr<std::atomic<std::uint64_t>>;

}  // namespace

std::optional<std::size_t> Counted::read(std::span<float> buffer) {
  auto n = encoder_.read(buffer);
  // A scan whose tones still wait has not gone out: with 3 scans queued, tones waiting and 2 lines
  // a scan, 2 scans count and 4 lines are stored. The numbers are signed because 0 scans with
  // tones waiting gives -1, which is then raised to 0.
  std::int64_t scans = static_cast<std::int64_t>(encoder_.scans_queued()) - (encoder_.tones_waiting() ? 1 : 0);
  const std::int64_t lines = std::min(height_, lines_per_scan_ * std::max<std::int64_t>(0, scans));
  lines_->store(static_cast<std::uint64_t>(lines));
  return n;
}

// Wraps only the picture in `Counted`, so the silences and the Morse around it leave the count
// alone.
std::expected<std::unique_ptr<sstv_modem::SoundSequence>, std::string> made(const Request& request, Lines lines,
                                                                          double rate) {
  auto encoder = sstv_modem::SstvEncoder::create(request.mode, request.pixels, rate);
  if (!encoder) return std::unexpected(encoder.error());
  auto counted = std::make_unique<Counted>(std::move(*encoder), request.mode.height, request.mode.lines_per_scan,
                                           std::move(lines));
  return sound(std::move(counted), id_sound(request, rate), rate);
}

void send(Sending s, const std::atomic<bool>& stop) {
  const auto lines = std::make_shared<std::atomic<std::uint64_t>>(0);
  const std::uint64_t height = static_cast<std::uint64_t>(s.request.mode.height);
  const bool has_id = !common::trim_white_space(s.request.cw_id).empty();
  const common::Emitter emit = s.emit;
  sending::Reporter reporter("sstv-send-progress", 500ms, [&] {
    const std::uint64_t sent = lines->load();
    (*emit)("sstv-send-progress",
            {{"linesSent", sent}, {"height", height}, {"part", has_id && sent >= height ? "id" : "picture"}});
  });
  // Playing may last 30 seconds longer than the computed sound: 104 s of sound allows 134 s.
  const std::chrono::duration<double> limit(
      seconds(s.request.mode, s.request.cw_id, s.request.cw_wpm, s.request.cw_pitch_hz) + 30);

  // Declared outside `make` because the chunk source keeps a bare pointer to it; it must stay
  // until `play_over` has returned.
  std::unique_ptr<SpeakerCopy> copy;
  bool copied = false;
  // A copy that cannot start stays null, and the sending goes on without it.
  auto start_copy = [&](std::uint32_t rate, const std::optional<modem::audio::DeviceEntry>& output) {
    if (!s.speaker) return;
    copy = start_speaker(*s.speaker, SpeakerPart::send, rate, std::nullopt, output, s.audio, emit);
    copied = copy != nullptr;
  };
  const sending::MakeSource make =
      [&](std::uint32_t rate,
          const std::optional<modem::audio::DeviceEntry>& output) -> std::expected<afsk_modem::ChunkSource, std::string> {
    // On a sound output the copy is checked against it first; a modem's sound must exist
    // before anything is copied.
    if (output) start_copy(rate, output);
    auto whole = made(s.request, lines, rate);
    if (!whole) return std::unexpected(whole.error());
    if (!output) start_copy(rate, output);
    auto chunks = sending::stretches(std::shared_ptr<sstv_modem::AudioSource>(std::move(*whole)), sending::block_size(rate));
    return [chunks = std::move(chunks), speaker = copy.get()]() -> std::optional<std::vector<float>> {
      auto block = chunks();
      if (block && speaker) speaker->feed(*block);
      return block;
    };
  };
  const auto played = sending::play_over(s.route, std::chrono::duration_cast<std::chrono::steady_clock::duration>(limit),
                                         stop, s.audio, make);
  // Ends the copy's thread before "off" is reported; a copy that never started gets no "off".
  copy.reset();
  if (copied) report_speaker(emit, SpeakerPart::send, "off", "");
  reporter.end();

  // An error from `play_over` gives "failed" with its text, false "stopped" and true "sent"; the
  // last two leave the reason empty.
  std::string result = "failed", reason;
  if (played) result = *played ? "sent" : "stopped";
  else reason = played.error();
  if (result == "failed" && !reason.empty()) (*emit)("sstv-note", {{"text", "SSTV not sent: " + reason}});
  (*emit)("sstv-send-finished", {{"result", result},
                                 {"reason", reason},
                                 {"via", sending::via(s.route)},
                                 {"mode", s.request.mode.name},
                                 {"linesSent", lines->load()},
                                 {"height", height}});
  // The request and the route go first; the guard, which unmutes the input, last.
  s.request = {};
  s.route = sending::PhoneRoute{};
  s.speaker.reset();
}

std::expected<std::string, std::string> start_sending(SstvManager& sstv, const sending::TncLookup& tnc_of,
                                                      const SendOptions& options, common::Emitter emit) {
  if (sstv.transmission().sending()) return std::unexpected(std::string("a picture is already being sent"));
  auto prepared = request(sstv.data_folder(), options);
  if (!prepared) return std::unexpected(prepared.error());
  // Held in a local from here on, so a failure in a later step lets it go on return.
  auto guard = sstv.input().transmitting("a picture");
  if (!guard) return std::unexpected(guard.error());
  auto route = sending::choose_route(options.route, tnc_of);
  if (!route) return std::unexpected(route.error());
  const std::string via(sending::via(*route));
  std::optional<SpeakerSettings> speaker;
  if (auto settings = sstv.speaker_settings(); settings.send) speaker = std::move(settings);
  Sending sending{std::move(*prepared), std::move(*route), std::move(*guard), std::move(emit), std::move(speaker), sstv.audio()};
  auto started = sstv.transmission().start(
      "sstv-send", [sending = std::move(sending)](std::shared_ptr<const std::atomic<bool>> stop) mutable {
        // Moved out of the lambda, so `send` owns the guard and the route and decides the order in
        // which they go.
        send(std::move(sending), *stop);
      });
  if (!started) return std::unexpected(started.error());
  return via;
}

}  // namespace sstv
