#pragma once
// The audio system of the machine through alsa-lib: devices from ALSA's device hints, streams
// of interleaved samples served by a thread each that waits in poll, then writes a period at a
// time or reads all that has come in, a period at least. Over- and underruns are reported and
// recovered; a device that is gone (or any other error) ends the stream with its failure.

#include "modem/audio/audio_host.hpp"

namespace modem::audio {

class AlsaHost final : public AudioHost {
 public:
  std::string_view name() const override { return "alsa"; }
  std::expected<std::vector<DeviceInfo>, std::string> devices() override;
  std::optional<DeviceInfo> default_device() override;
  std::optional<DeviceInfo> device(std::string_view pcm) override;
  // Two channels, 48000 Hz and 16-bit samples where the device takes them.
  std::expected<StreamConfig, std::string> default_config(const DeviceInfo& device, bool capture) override;
  std::expected<std::unique_ptr<Stream>, std::string> build_capture(const DeviceInfo& device,
                                                                    const StreamRequest& request, CaptureCallback data,
                                                                    ErrorCallback error) override;
  std::expected<std::unique_ptr<Stream>, std::string> build_playback(const DeviceInfo& device,
                                                                     const StreamRequest& request,
                                                                     PlaybackCallback data,
                                                                     ErrorCallback error) override;
  afsk_modem::Clock& clock() override { return afsk_modem::Clock::system(); }
};

}  // namespace modem::audio
