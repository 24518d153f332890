/*
 * Brings a modem up in stages, most of which can end the start with an error: the keying device,
 * the audio link, the receiver, the transmit controller, the registry entry and last a detached
 * receive thread. The closing action given to the audio link may run on the audio thread while the
 * start is still under way, so the two share an atomic flag and both turn to the registry. What
 * has been opened is held by owning objects, so an early return releases it.
 */
#include "modem/start.hpp"

#include <atomic>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "afsk_modem/keyer.hpp"
#include "afsk_modem/modem_record.hpp"
#include "afsk_modem/receiver.hpp"
#include "common/os_error.hpp"
#include "modem/cm108_ptt.hpp"
#include "modem/receive.hpp"

namespace modem {
namespace {

// An empty description ends up as "VOX" in the start note and as null in the page's answer; the
// kind is filled in all three cases.
struct Keying {
  std::unique_ptr<afsk_modem::Ptt> ptt;  // none for VOX
  std::optional<std::string> description;
  std::string kind;
};

// USB ids decide when the request has both and the vendor is not zero; the port name then only
// chooses among the matches. If ttyUSB1 and ttyUSB2 match in that order, asking for ttyUSB2 gives
// ttyUSB2, while asking for ttyUSB0 gives ttyUSB1, the first listed. Without ids the name is
// returned as given, not looked up in the list, though a failed listing still ends the start.
std::expected<std::string, std::string> serial_port_to_key(const Outside& outside, const PttRequest& request) {
  auto listed = outside.list_ports();
  if (!listed) return std::unexpected(listed.error());
  const std::string wanted = request.port.value_or("");
  if (request.vendor_id && request.product_id && *request.vendor_id != 0) {
    // These point into the listing, which stays unchanged until the function returns; the chosen
    // port name is copied out.
    std::vector<const serial::SerialEntry*> candidates;
    for (const auto& entry : *listed)
      if (entry.vendor_id == request.vendor_id && entry.product_id == request.product_id) candidates.push_back(&entry);
    if (candidates.empty()) return std::unexpected(std::string("the PTT interface is not connected"));
    if (!wanted.empty())
      for (const auto* entry : candidates)
        if (entry->port == wanted) return entry->port;
    return candidates.front()->port;
  }
  if (wanted.empty()) return std::unexpected(std::string("no serial port has been chosen to key the transmitter"));
  return wanted;
}

// A CM108 request wins when both kinds are present. With neither, the null ptt means VOX, and
// start then makes no keyer.
std::expected<Keying, std::string> open_keying(const Outside& outside, const StartOptions& options, const Sink& sink) {
  if (options.cm108) {
    const auto& r = *options.cm108;
    const cm108::SoundHint hint{{options.input_id, options.output_id}, {options.input_name, options.output_name}};
    auto opened = open_cm108_ptt({r.path, r.name, r.vendor_id, r.product_id}, hint, r.pin, outside.hid(), sink.note);
    if (!opened) return std::unexpected(opened.error());
    return Keying{std::move(opened->ptt), std::move(opened->description), "cm108"};
  }
  if (options.ptt) {
    auto port = serial_port_to_key(outside, *options.ptt);
    if (!port) return std::unexpected(port.error());
    auto opened = open_serial_ptt(*port, options.ptt->line, outside.open_port);
    if (!opened) return std::unexpected(opened.error());
    return Keying{std::move(opened->ptt), std::move(opened->description), "serial"};
  }
  return Keying{nullptr, std::nullopt, "vox"};
}

// Run on the audio thread once the link has ended: the modem leaves the registry (if it is
// still there), and the page hears of its end.
audio::ClosingAction closing_action(std::weak_ptr<ModemManager> registry, std::shared_ptr<std::atomic<bool>> ended,
                                    common::Sender<Finished> finished, Sink sink, std::uint32_t id) {
  // The weak pointer does not keep the manager alive; once the manager is gone the lock fails and
  // only the note, the finished message and the page event remain.
  return [registry = std::move(registry), ended = std::move(ended), finished = std::move(finished),
          closed = std::move(sink.closed), note = std::move(sink.note), id](std::optional<std::string> reason) mutable {
    *ended = true;
    // The writes it drops, waiting or still to come, answer why it ended.
    if (auto manager = registry.lock())
      if (auto handle = manager->ended(id, reason)) handle->tnc->stop(reason);
    note(reason ? fmt::format("modem stopped: {}", *reason) : std::string("modem stopped"));
    finished.offer(Finished{});
    // Moving the reason has to stay last, since the registry, the controller's stop and the note
    // all read it first.
    closed(id, std::move(reason));
  };
}

// Whole milliseconds, rounded down: 1024 frames at 48000 Hz are 1024000 / 48000, so 21. The
// product is taken in 64 bits because 32 would overflow from 4294968 frames on, and a zero rate
// divides by 1 instead of by zero.
std::uint32_t buffer_ms(std::uint32_t frames, std::uint32_t rate) {
  return static_cast<std::uint32_t>(std::uint64_t{frames} * 1000 / (rate == 0 ? 1 : rate));
}

std::string started_note(const Started& s, const std::string& fx25) {
  const auto& o = s.opened;
  return fmt::format(
      "modem started ({}): listening on \"{}\" ({} Hz, {} ch, {} ms buffers), transmitting on \"{}\" ({} Hz, {} ch, {} "
      "ms buffers), {} front ends and {} decoders, sends {}, keyed by {}",
      s.modem_mode, o.input_name, o.input_rate, o.input_channels, buffer_ms(o.input_buffer, o.input_rate),
      o.output_name, o.output_rate, o.output_channels, buffer_ms(o.output_buffer, o.output_rate), s.front_ends,
      s.decoders, fx25, s.ptt.value_or("VOX"));
}

}  // namespace

std::expected<Started, std::string> start(std::shared_ptr<ModemManager> registry, StartOptions options, Sink sink,
                                          std::uint64_t generation) {
  // Taken before the audio link opens because the closing action carries it, and that action may
  // run before the modem is registered.
  const std::uint32_t id = registry->take_id();
  auto ended = std::make_shared<std::atomic<bool>>(false);
  // The sending half goes into the closing action and the receiving half into the handle.
  auto [finished_tx, finished_rx] = common::channel<Finished>(1);

  auto keying = open_keying(registry->outside(), options, sink);
  if (!keying) return std::unexpected(keying.error());

  // The sink is copied into the closing action, not moved, because the keyer, the controller, the
  // start note and the receive thread still use it.
  auto opened = audio::open_either(registry->outside().audio, audio::DeviceEntry{options.input_id, options.input_name},
                                   audio::DeviceEntry{options.output_id, options.output_name},
                                   closing_action(registry, ended, std::move(finished_tx), sink, id));
  if (!opened) return std::unexpected(opened.error());
  // From here the link is open: leaving by a failure drops it, which stops it, and its closing
  // action tells the page.

  const afsk_modem::ModeParams& mode = afsk_modem::mode_named(options.modem_mode);
  // The rate tested is the one the device opened with, and the receiver is built for that same
  // rate, so the test has to come first.
  if (auto rate = afsk_modem::Receiver::check_rate(opened->opened.input_rate); !rate)
    return std::unexpected(rate.error());
  afsk_modem::Receiver receiver(mode, options.maximum_effort ? afsk_modem::Effort::maximum : afsk_modem::Effort::normal,
                                opened->opened.input_rate);
  const double amplitude = afsk_modem::transmit_amplitude(options.tx_amplitude);

  Started started;
  started.id = id;
  started.opened = opened->opened;
  // The counts are read here because the receiver is moved into the modem record further down.
  started.front_ends = receiver.front_ends();
  started.decoders = receiver.decoders();
  started.modem_mode = std::string(mode.name);
  started.fx25_check_bytes = options.fx25_check_bytes;
  started.ptt = keying->description;
  started.ptt_kind = keying->kind;
  const std::string fx25 = options.fx25_check_bytes != 0
                               ? fmt::format("FX.25 with {} check bytes", options.fx25_check_bytes)
                               : std::string("plain AX.25");

  auto output = std::make_unique<audio::Player>(opened->player);
  std::unique_ptr<afsk_modem::Keyer> keyer;
  // With VOX the keyer stays null and is handed to the controller that way.
  if (keying->ptt) keyer = std::make_unique<afsk_modem::Keyer>(std::move(keying->ptt), sink.note);
  auto tnc = std::make_shared<afsk_modem::Tnc>(
      std::move(output), std::move(keyer), sink.note,
      afsk_modem::ModemRecord(std::move(receiver), opened->opened.output_rate, amplitude, options.fx25_check_bytes));

  auto handle = std::make_shared<ModemHandle>(std::move(opened->link), opened->opened, tnc, std::move(finished_rx));
  // Registration must come before the flag is read, just as the closing action sets the flag
  // before it looks in the registry. Whichever side is first, at least one of them sees the other,
  // so a link that ends early does not leave its modem registered.
  if (!registry->add(id, handle, generation)) {
    tnc->stop();
    handle->link.stop();
    return std::unexpected(std::string("the window loaded another page while the modem was starting"));
  }
  if (*ended) {
    // The link ended between its opening and the registration: its closing action found
    // nothing to remove, and the page has heard of its end.
    registry->remove(id);
    // The closing action stops a controller only through the handle the registry gives it; when it
    // found none, the stop falls to this thread. The start still goes on to launch the receive
    // thread and returns its answer.
    tnc->stop();
  }

  // Sent before the receive thread exists, so nothing the receive loop reports can come ahead of
  // it.
  sink.note(started_note(started, fx25));

  try {
    // The thread holds its own shared pointer to the handle, so the modem's parts outlive this
    // call. The std::thread constructor throws system_error when no thread can be made.
    std::thread(receive_loop, std::move(opened->samples), handle, sink, id, registry->outside().audio).detach();
  } catch (const std::system_error& error) {
    handle->link.stop();
    return std::unexpected(fmt::format("could not start the modem: {}", common::os_error(error.code().value())));
  }
  return started;
}

}  // namespace modem
