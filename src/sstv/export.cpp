/*
 * Renders a picture's sound through the encoder and writes it block by block to a WAV file. The
 * request is checked first, then the export folder is emptied, and then the encoder, folder and
 * writer are made. So a refused request leaves the earlier export in place, while a later failure
 * comes after its removal. Each failed step returns at once with text for the page.
 */
#include "sstv/export.hpp"

#include <fmt/format.h>

#include "common/os_error.hpp"
#include "common/utf8.hpp"
#include "sstv/folders.hpp"
#include "sstv/names.hpp"
#include "sstv/send_request.hpp"
#include "sstv_modem/encoder.hpp"
#include "sstv_modem/recorder.hpp"
#include "wav/wav.hpp"

namespace sstv {
namespace {

std::string refused(std::string_view why) { return fmt::format("Could not send the picture: {}", why); }
// Nests in refused, so the text reads "Could not send the picture: could not make the sound: ...".
std::string not_made(std::string_view why) { return refused(fmt::format("could not make the sound: {}", why)); }

}  // namespace

std::expected<Exported, std::string> export_sound(const std::filesystem::path& root, const SendOptions& options,
                                                  std::string_view name) {
  auto r = request(root, options);
  if (!r) return std::unexpected(refused(r.error()));
  const auto folder = Folders::folder(root, Folder::Export);
  // A folder that does not exist yet is no error for remove_all.
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  const std::string file_name = safe_name(name, "SSTV") + ".wav";
  const auto path = folder / file_name;

  auto encoder = sstv_modem::SstvEncoder::create(r->mode, r->pixels, kExportRate);
  if (!encoder) return std::unexpected(not_made(encoder.error()));
  auto whole = sound(std::make_unique<sstv_modem::SstvEncoder>(std::move(*encoder)), id_sound(*r, kExportRate),
                     kExportRate);
  std::error_code made;
  std::filesystem::create_directories(folder, made);
  if (made) return std::unexpected(not_made(common::os_error(made.value())));
  auto writer = wav::WavWriter::create(path, kExportRate, sstv_modem::kRecordingStyle);
  if (!writer) return std::unexpected(not_made(writer.error()));
  std::vector<float> block(4096);
  // Ends when read gives no count. A block may be short, so just its first n samples are written.
  while (auto n = whole->read(block)) {
    // The writer limits each sample to [-1, 1], scales by 32767 and truncates toward zero.
    if (auto written = writer->write(std::span<const float>(block.data(), *n)); !written)
      return std::unexpected(not_made(written.error()));
  }
  if (auto finished = writer->finish(); !finished) return std::unexpected(not_made(finished.error()));
  return Exported{address_of(Folder::Export, file_name), common::lossy_utf8(path.string())};
}

}  // namespace sstv
