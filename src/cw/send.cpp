/*
 * Sends one CW transmission on a thread of its own. start_sending checks the request, mutes the
 * input, chooses the route and hands all of it to the thread, where send plays the sound, reports
 * progress and closes with one "cw-send-finished" event. The stop flag comes from the manager's
 * transmission slot and is handed on to the playing.
 */
#include "cw/send.hpp"

#include <chrono>

#include "sending/chunks.hpp"
#include "sending/reporter.hpp"

namespace cw {

using namespace std::chrono_literals;

void send(Sending s, const std::atomic<bool>& stop) {
  // Written by the sound source as it is played and read by the reporter, hence atomic and shared.
  const auto position = std::make_shared<std::atomic<std::uint64_t>>(0);
  const common::Emitter emit = s.emit;
  const std::uint64_t length = s.length;
  sending::Reporter reporter("cw-send-progress", 200ms, [&] {
    (*emit)("cw-send-progress", {{"position", position->load()}, {"length", length}});
  });
  // A limit on the whole playing, 30 s beyond the computed length: 12 s of Morse may take 42 s. If
  // the length cannot be computed, the 30 s stand alone.
  const std::chrono::duration<double> limit(seconds(s.request).value_or(0) + 30);
  const sending::MakeSource make =
      [&](std::uint32_t rate, const std::optional<modem::audio::DeviceEntry>&) -> std::expected<afsk_modem::ChunkSource, std::string> {
    // Made only once the output's rate is known, as the samples depend on it.
    auto made = sound(s.request, rate);
    if (!made) return std::unexpected(made.error());
    return sending::stretches(std::shared_ptr<sstv_modem::AudioSource>(std::move(made->sequence)),
                              sending::block_size(rate),
                              [position, reached = made->position] { position->store(reached->load()); });
  };
  const auto played = sending::play_over(s.route, std::chrono::duration_cast<std::chrono::steady_clock::duration>(limit),
                                         stop, s.audio, make);
  // Ended before the closing event is emitted, so that progress reporting is over by then.
  reporter.end();

  // An error keeps "failed" and brings its reason; otherwise true means played to the end and
  // false means stopped, both with an empty reason.
  std::string result = "failed", reason;
  if (played) result = *played ? "sent" : "stopped";
  else reason = played.error();
  if (!reason.empty()) (*emit)("cw-note", {{"text", "CW not sent: " + reason}});
  (*emit)("cw-send-finished", {{"result", result},
                               {"reason", reason},
                               {"via", sending::via(s.route)},
                               {"position", position->load()},
                               {"length", length}});
  // The request and the route go first; the guard, which unmutes the input, last.
  s.request = {};
  s.route = sending::PhoneRoute{};
}

// Returns the route's name once the thread has started. On an earlier return after the muting, the
// guard is destroyed, which unmutes the input again.
std::expected<std::string, std::string> start_sending(CwManager& cw, const sending::TncLookup& tnc_of,
                                                      SendOptions options, common::Emitter emit) {
  // An early answer before any muting; the slot's own start below can still refuse.
  if (cw.sending().sending()) return std::unexpected(std::string("already sending"));
  // Speeds out of range are refused before anything is muted or opened.
  auto sender = options.request.sender(48000);
  if (!sender) return std::unexpected(sender.error());
  const std::uint64_t length = sender->length();
  auto guard = cw.input().transmitting("CW");
  if (!guard) return std::unexpected(guard.error());
  auto route = sending::choose_route(options.route, tnc_of);
  if (!route) return std::unexpected(route.error());
  // Copied out before the route is moved into the sending.
  const std::string via(sending::via(*route));
  Sending sending{std::move(options.request), length, std::move(*route), std::move(*guard), std::move(emit), cw.audio()};
  auto started = cw.sending().start(
      "cw-send", [sending = std::move(sending)](std::shared_ptr<const std::atomic<bool>> stop) mutable {
        // The thread's lambda holds the flag's shared pointer for the whole call, so the reference
        // given to send stays valid.
        send(std::move(sending), *stop);
      });
  if (!started) return std::unexpected(started.error());
  return via;
}

}  // namespace cw
