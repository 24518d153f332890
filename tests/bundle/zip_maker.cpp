/*
 * Builds zip archives in memory with libzip and converts between text and bytes. The archive is
 * written into a memory buffer when it is closed, and the buffer is then read back as the result.
 */
#include "zip_maker.hpp"

#include <zip.h>

#include <stdexcept>

namespace test_support {

std::vector<std::uint8_t> make_zip(const std::vector<ZipEntry>& entries) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  if (!archive) throw std::runtime_error("could not start a zip");
  // Closing the archive drops its hold on the buffer. This extra reference keeps the bytes
  // readable until the final zip_source_free.
  zip_source_keep(buffer);
  for (const auto& entry : entries) {
    // The content is not copied and is read only at zip_close, so the entries must live until
    // then.
    zip_source_t* content = zip_source_buffer(archive, entry.content.data(), entry.content.size(), 0);
    zip_int64_t index = entry.name.ends_with('/') ? zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_UTF_8)
                                                  : zip_file_add(archive, entry.name.c_str(), content, ZIP_FL_ENC_UTF_8);
    if (index < 0) throw std::runtime_error(zip_strerror(archive));
    if (entry.name.ends_with('/')) {
      // A folder entry takes no content, so this source never passes to the archive and must be
      // freed here.
      zip_source_free(content);
      continue;
    }
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), entry.stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
  }
  if (zip_close(archive) != 0) throw std::runtime_error("could not finish the zip");
  std::vector<std::uint8_t> bytes;
  zip_source_open(buffer);
  zip_source_seek(buffer, 0, SEEK_END);
  auto size = zip_source_tell(buffer);
  zip_source_seek(buffer, 0, SEEK_SET);
  bytes.resize(static_cast<std::size_t>(size));
  zip_source_read(buffer, bytes.data(), bytes.size());
  zip_source_close(buffer);
  zip_source_free(buffer);
  zip_error_fini(&error);
  return bytes;
}

std::string text_of(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }
std::vector<std::uint8_t> bytes_of(const std::string& text) { return std::vector<std::uint8_t>(text.begin(), text.end()); }

}  // namespace test_support
