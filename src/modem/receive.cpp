#include "modem/receive.hpp"

#include <chrono>

#include <fmt/format.h>

#include "afsk_modem/kiss.hpp"
#include "modem/input_pauses.hpp"
#include "runtime/thread_name.hpp"

namespace modem {
namespace {

constexpr auto kOverrunNoteEvery = std::chrono::seconds(30);
// While the input gives nothing the thread still wakes this often, so that the receiver's clock
// moves on through the pause (the channel falls quiet) and not only when sound comes back.
constexpr auto kQuietWake = std::chrono::milliseconds(100);

// Tells the page when the thread falls behind the sound card: at the first loss, then at most
// every 30 s while losses go on.
class OverrunNotes {
 public:
  void check(const audio::AudioLink& link, const afsk_modem::Note& note) {
    const std::uint32_t dropped = link.dropped();
    const auto now = std::chrono::steady_clock::now();
    if (dropped <= reported_ || (reported_ != 0 && now - last_ < kOverrunNoteEvery)) return;
    note(fmt::format(
        "the modem is not keeping up with the sound card: {} buffers of audio dropped so far ({} device underruns or "
        "overruns)",
        dropped, link.overruns()));
    reported_ = dropped;
    last_ = now;
  }

 private:
  std::uint32_t reported_ = 0;
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

}  // namespace

void receive_block(ModemHandle& handle, std::span<const float> block, const Sink& sink, std::uint32_t id) {
  auto step = handle.recording.capture(block);
  if (step.note) sink.note(std::move(*step.note));
  if (step.done) note_recording(sink.note, finish(std::move(*step.done)));
  afsk_modem::BlockResult result;
  {
    auto record = handle.tnc->record();
    result = record->receiver.process(block);
  }
  if (result.fx25_note) sink.note(std::move(*result.fx25_note));
  for (const auto& frame : result.frames) sink.data(id, afsk_modem::kiss::data_frame(frame.bytes));
}

void receive_loop(common::Receiver<audio::SampleBlock> samples, std::shared_ptr<ModemHandle> handle, Sink sink,
                  std::uint32_t id, std::shared_ptr<audio::AudioHost> sound) {
  runtime::set_thread_name(fmt::format("modem-{}", id));
  afsk_modem::Clock& clock = sound->clock();
  InputPauses pauses(handle->opened.input_rate, clock.now());
  OverrunNotes overruns;
  std::uint64_t received = 0;
  for (;;) {
    auto block = samples.receive_within(kQuietWake);
    if (!block && samples.closed()) break;
    if (block) received += block->size();
    // With blocks still waiting the input has kept giving; a pause shows once they are taken.
    if (samples.queued() == 0) {
      const std::uint64_t delivered = received + std::uint64_t{handle->link.dropped()} * handle->opened.input_buffer;
      if (const std::uint64_t pause = pauses.unheard(clock.now(), delivered)) handle->tnc->record()->receiver.skip(pause);
    }
    if (!block) continue;
    receive_block(*handle, *block, sink, id);
    overruns.check(handle->link, sink.note);
  }
  // The input has closed: a capture cut short still becomes a valid file.
  if (auto recording = handle->recording.take()) note_recording(sink.note, finish(std::move(*recording)));
}

}  // namespace modem
