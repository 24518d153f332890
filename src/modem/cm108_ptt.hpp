#pragma once
// Keying the transmitter with a GPIO pin of a CM108-style sound card. When the card stops
// taking reports (unplugged and plugged in again) the next key or unkey looks for it again,
// and only for it.

#include <cstdint>
#include <memory>
#include <string>

#include "afsk_modem/transmit_io.hpp"
#include "modem/cm108.hpp"
#include "modem/hid_host.hpp"
#include "modem/serial_ptt.hpp"

namespace modem {

class Cm108Ptt final : public afsk_modem::Ptt {
 public:
  Cm108Ptt(HidDevice device, cm108::Request request, cm108::SoundHint hint, std::unique_ptr<HidHost> host,
           afsk_modem::Note note, std::unique_ptr<HidOutput> output, std::uint8_t pin);
  // Writes the unkeyed report once when an output is open.
  ~Cm108Ptt() override;

  std::expected<void, std::string> key(bool on) override;

  const HidDevice& device() const { return device_; }
  bool lost() const { return lost_; }

 private:
  void notify(std::string text);

  HidDevice device_;
  cm108::Request request_;
  cm108::SoundHint hint_;
  std::unique_ptr<HidHost> host_;
  afsk_modem::Note note_;
  std::unique_ptr<HidOutput> output_;
  std::uint8_t pin_;
  bool lost_ = false;  // searched for and not found; silences the repeated notes
};

// Lists the HID devices, chooses the card, opens it and writes the unkeyed report, noting
// each failure and the success as "PTT: ..."; a pin other than 1..4 keys GPIO3.
std::expected<OpenedPtt, std::string> open_cm108_ptt(const cm108::Request& request, const cm108::SoundHint& hint,
                                                     std::uint8_t pin, std::unique_ptr<HidHost> host,
                                                     afsk_modem::Note note);

}  // namespace modem
