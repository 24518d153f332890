/*
 * Keys the transmitter through a HID output and recovers when the card goes away. open_cm108_ptt
 * finds and opens the card, proves it with an unkeyed report and hands the open output, the host
 * and the note callback to a Cm108Ptt. From then on key writes to that output; once a write fails
 * it drops the output, and each later call searches again until one succeeds.
 */
#include "modem/cm108_ptt.hpp"

#include <utility>

#include <fmt/format.h>

namespace modem {

Cm108Ptt::Cm108Ptt(HidDevice device, cm108::Request request, cm108::SoundHint hint, std::unique_ptr<HidHost> host,
                   afsk_modem::Note note, std::unique_ptr<HidOutput> output, std::uint8_t pin)
    : device_(std::move(device)),
      request_(std::move(request)),
      hint_(std::move(hint)),
      host_(std::move(host)),
      note_(std::move(note)),
      output_(std::move(output)),
      pin_(pin) {}

Cm108Ptt::~Cm108Ptt() {
  // The result is dropped because a destructor has no one to report it to.
  if (output_) (void)output_->write(cm108::report(pin_, false));
}

void Cm108Ptt::notify(std::string text) {
  if (note_) note_(std::move(text));
}

std::expected<void, std::string> Cm108Ptt::key(bool on) {
  const auto report = cm108::report(pin_, on);
  if (output_) {
    auto written = output_->write(report);
    if (written) return {};
    // An empty output_ is what makes later calls go straight to the search.
    output_.reset();
    if (!lost_)
      notify(fmt::format("PTT: {} stopped taking reports ({}); looking for it again", cm108::label(device_), written.error()));
  }

  // Notes just the first failed search in a row, while the caller gets the error each time.
  auto give_up = [&](std::string error) -> std::expected<void, std::string> {
    if (!lost_) notify(fmt::format("PTT: device lost: {}", error));
    lost_ = true;
    return std::unexpected(std::move(error));
  };
  auto devices = host_->list();
  if (!devices) return give_up(devices.error());
  auto found = cm108::find_again(*devices, device_, request_, hint_);
  if (!found) return give_up(found.error());
  auto opened = host_->open(*found);
  if (!opened) return give_up(opened.error().message(*found));

  // Replaced only after the open succeeded, so a failed attempt leaves device_ as the identity to
  // search for.
  device_ = std::move(*found);
  output_ = std::move(*opened);
  // Sends the report of this very call, so a key that met the loss still takes effect if the card
  // is back.
  auto written = output_->write(report);
  if (!written) {
    output_.reset();
    lost_ = true;
    return std::unexpected(fmt::format("{}: {}", cm108::label(device_), written.error()));
  }
  notify(fmt::format("PTT: {} found again at {}", cm108::label(device_), device_.path));
  lost_ = false;
  return {};
}

std::expected<OpenedPtt, std::string> open_cm108_ptt(const cm108::Request& request, const cm108::SoundHint& hint,
                                                     std::uint8_t pin, std::unique_ptr<HidHost> host,
                                                     afsk_modem::Note note) {
  auto fail = [&](std::string error) -> std::expected<OpenedPtt, std::string> {
    if (note) note(fmt::format("PTT: {}", error));
    return std::unexpected(std::move(error));
  };
  auto devices = host->list();
  if (!devices) return std::unexpected(devices.error());
  auto device = cm108::choose(*devices, request, hint);
  if (!device) return fail(device.error());
  auto output = host->open(*device);
  if (!output) return fail(output.error().message(*device));
  // Settled here as well as in report, so the note and the description name the pin really used.
  if (pin < 1 || pin > 4) pin = 3;
  const std::string label = cm108::label(*device);
  // Shows that the card accepts reports before success is announced, and starts with the pin low.
  if (auto written = (*output)->write(cm108::report(pin, false)); !written)
    return fail(fmt::format("{} would not take a PTT report: {}", label, written.error()));
  if (note) note(fmt::format("PTT: opened {} at {}, keying on GPIO{}, pin low", label, device->path, pin));
  // Built from label, a copy, because device is moved away in the next statement.
  const std::string description = fmt::format("CM108 GPIO{} on {}", pin, label);
  return OpenedPtt{std::make_unique<Cm108Ptt>(std::move(*device), request, hint, std::move(host), std::move(note),
                                              std::move(*output), pin),
                   description};
}

}  // namespace modem
