#pragma once
// The host's side of the SSTV receiver during one listening: each picture's events for the
// page, a live preview about once a second, the finished picture as a PNG file, the recording
// around each picture, and the Morse identification heard just before or after it. Owned by
// the listening thread; nothing here takes a lock.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "common/clocks.hpp"
#include "common/emitter.hpp"
#include "cw/id_listener.hpp"
#include "sstv_modem/reception.hpp"
#include "sstv_modem/recorder.hpp"

namespace sstv {

class Heard final : public sstv_modem::SstvListener {
 public:
  // `rate`: the input's sample rate; `record`: keep a recording around each picture.
  Heard(common::Emitter emitter, std::filesystem::path root, std::uint32_t rate, bool record,
        common::Clocks clock = common::Clocks::system());
  Heard(const Heard&) = delete;
  Heard& operator=(const Heard&) = delete;

  void image_started(const sstv_modem::Reception& reception) override;
  void lines_decoded(const sstv_modem::Reception& reception) override;
  void image_finished(const sstv_modem::Reception& reception) override;

  // Every input block, before the receiver sees it: into the recording.
  void record(std::span<const float> block);
  // Every input block, after the receiver has seen it: to the identification listener.
  void identify(std::span<const float> block);
  // Sends what the recorder could not do as notes.
  void send_notes();
  // Listening ends (after the picture, if any, was finished): the recording closes, the
  // identification ends without a picture, the previews go.
  void end();

  // "{started_at}-{mode slug}".
  std::string base_name(const std::string& mode_name) const;
  // Removes every "sstv-live-*" file of the live folder.
  static void clear_previews(const std::filesystem::path& root);

 private:
  void note(const std::string& text);
  // A file of the picture (a preview, the picture, its recording) could not be written. Only
  // the picture's first such failure is noted: on a full disk every preview and every block of
  // the recording would fail alike.
  void file_failed(const std::string& text);
  void recording_closed(const std::filesystem::path& path, bool kept);

  common::Emitter emitter_;
  std::filesystem::path root_;
  common::Clocks clock_;
  std::uint64_t started_at_ = 0;
  std::uint64_t preview_count_ = 0;
  bool file_failure_noted_ = false;  // for the present picture
  std::optional<std::chrono::steady_clock::time_point> last_preview_;
  std::optional<sstv_modem::SstvRecorder> recorder_;
  cw::IdListener ident_;
};

}  // namespace sstv
