/*
 * Reads WAV audio from memory, a file or a pipe as floats, and writes mono 16-bit WAV files. parse
 * and WavReader::open both run find_audio, which walks the chunks and yields the place of the
 * samples, the frame size and a decoder; parse then decodes everything at once, while
 * WavReader::read goes block by block. A WavWriter is made by create or adopt, fed by write and
 * closed by finish, which replaces the 44 bytes put down before the frame count was known. Both
 * classes own their FILE, and a null file_ marks an object that was moved from or, for the writer,
 * finished.
 */
#include "wav/wav.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "input_file/input_file.hpp"
#include "os_error/os_error.hpp"
#include "regular_file/regular_file.hpp"

namespace wav {
namespace {

// Stores the low byte first, as WAV fields need, whatever the byte order of the machine: 0x1234
// becomes 34 12.
void put_u16(std::uint8_t* at, std::uint16_t v) {
  at[0] = static_cast<std::uint8_t>(v);
  at[1] = static_cast<std::uint8_t>(v >> 8);
}

void put_u32(std::uint8_t* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint16_t get_u16(const std::uint8_t* at) { return static_cast<std::uint16_t>(at[0] | (at[1] << 8)); }

std::uint32_t get_u32(const std::uint8_t* at) {
  return static_cast<std::uint32_t>(at[0]) | (static_cast<std::uint32_t>(at[1]) << 8) |
         (static_cast<std::uint32_t>(at[2]) << 16) | (static_cast<std::uint32_t>(at[3]) << 24);
}


struct Format {
  std::uint16_t tag = 0;
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;
  std::uint16_t bits = 0;
};

using Decoder = float (*)(const std::uint8_t*);

float pcm16(const std::uint8_t* at) { return static_cast<float>(static_cast<std::int16_t>(get_u16(at))) / 32768.0f; }

// The three bytes go into the top of a 32-bit word so that the shift back down copies the sign: FF
// FF FF becomes 0xFFFFFF00, then -1. The lowest value, 00 00 80, gives exactly -1.0.
float pcm24(const std::uint8_t* at) {
  std::int32_t v = static_cast<std::int32_t>(static_cast<std::uint32_t>(at[0]) << 8 |
                                             static_cast<std::uint32_t>(at[1]) << 16 |
                                             static_cast<std::uint32_t>(at[2]) << 24) >> 8;
  return static_cast<float>(v) / 8388608.0f;
}

// The division is done in double and rounded to float at the end, so the largest input,
// 2147483647, comes out as 1.0.
float pcm32(const std::uint8_t* at) {
  return static_cast<float>(static_cast<double>(static_cast<std::int32_t>(get_u32(at))) / 2147483648.0);
}

float float32(const std::uint8_t* at) {
  std::uint32_t bits = get_u32(at);
  float v;
  std::memcpy(&v, &bits, sizeof v);
  // One NaN or infinity would poison every filter after it; it reads as silence.
  return std::isfinite(v) ? v : 0.0f;
}

// Null means the encoding is refused. Since only 16, 24 and 32 bits pass, a format that gets a
// decoder also has a whole, nonzero number of bytes per sample, which the frame size relies on.
Decoder decoder_for(const Format& f) {
  if (f.tag == 1 && f.bits == 16) return pcm16;
  if (f.tag == 1 && f.bits == 24) return pcm24;
  if (f.tag == 1 && f.bits == 32) return pcm32;
  if (f.tag == 3 && f.bits == 32) return float32;
  return nullptr;
}

// Where a file's audio lies and how its frames read.
struct Audio {
  std::uint32_t rate = 0;
  Decoder decode = nullptr;
  // One sample of every channel; the decoder reads just the sample at the start of a frame.
  std::size_t frame_bytes = 0;
  std::uint64_t at = 0;      // the data chunk's body
  std::uint64_t length = 0;  // its bytes inside the file
};

// Walks the chunks of a file of at most `size` bytes (the largest number when the size of a
// pipe is not known). `read(at, n, out)` copies up to `n` bytes from offset `at` to `out` and
// gives how many there were, fewer only where the file ends; offsets only grow, so that a pipe
// can be read too. The whole-file parser and the block reader share these rules through it.
template <typename Read>
std::expected<Audio, std::string> find_audio(std::uint64_t size, Read read) {
  // A short read tells where the file ends.
  auto take = [&](std::uint64_t at, std::size_t n, std::uint8_t* out) -> std::expected<std::size_t, std::string> {
    auto got = read(at, n, out);
    // Lowering `size` here lets the later bounds checks work for a pipe, whose size starts as the
    // largest number, and for a file shorter than expected.
    if (got && *got < n) size = at + *got;
    return got;
  };
  std::uint8_t head[12];
  if (auto got = take(0, sizeof head, head); !got) return std::unexpected(got.error());
  // The size test must come first: after a short read the rest of `head` was never filled in.
  if (size < 12 || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0)
    return std::unexpected("not a WAV file");
  std::optional<Format> format;
  std::uint64_t at = 12;
  // `at` never passes `size`, so the unsigned subtraction cannot wrap around. Fewer than 8 bytes
  // left cannot hold a chunk's name and length.
  while (size - at >= 8) {
    std::uint8_t chunk[8];
    auto got = take(at, sizeof chunk, chunk);
    if (!got) return std::unexpected(got.error());
    if (*got < sizeof chunk) break;
    std::uint64_t declared = get_u32(chunk + 4);
    std::uint64_t body_at = at + 8;
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      // 26 bytes reach just past the two-byte tag at offset 24 that the extensible format needs; a
      // longer chunk is read only this far.
      std::uint8_t body[26];
      if (got = take(body_at, static_cast<std::size_t>(std::min<std::uint64_t>(declared, sizeof body)), body); !got)
        return std::unexpected(got.error());
      // Taken after the read, which may have lowered `size`, so body_len counts only bytes that
      // are there and the checks below keep unfilled parts of `body` from being used.
      std::uint64_t body_len = std::min<std::uint64_t>(declared, size - body_at);
      if (body_len < 16) return std::unexpected("the WAV format chunk is too short");
      // Bytes 8 to 13, the byte rate and the block size, are passed over; the frame size is worked
      // out from the bits and channels instead.
      Format f{get_u16(body), get_u16(body + 2), get_u32(body + 4), get_u16(body + 14)};
      // Tag 0xFFFE says that the real encoding stands in the subformat field, whose first two
      // bytes carry the tag. If the chunk is too short for it, 0xFFFE stays and decoder_for
      // refuses it.
      if (f.tag == 0xFFFE && body_len >= 26) f.tag = get_u16(body + 24);
      format = f;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      // The walk stops at the first data chunk and, because a pipe cannot go back, needs the
      // format to have come before it.
      if (!format) return std::unexpected("WAV data before its format");
      if (format->rate == 0 || format->channels == 0) return std::unexpected("the WAV format names no channels or no rate");
      Decoder decode = decoder_for(*format);
      if (!decode) return std::unexpected("a WAV encoding this does not read");
      // The length is cut to what the file holds, so a declared 0xFFFFFFFF in a 1044-byte file
      // with its data at 44 gives 1000. For a pipe of unknown size the declared length stands.
      return Audio{format->rate, decode, static_cast<std::size_t>(format->bits / 8) * format->channels, body_at,
                   std::min<std::uint64_t>(declared, size - body_at)};
    }
    // Chunks are padded to an even length, and the padding is not in the declared length: a 5-byte
    // body at 44 puts the next chunk at 50.
    std::uint64_t next = body_at + declared + (declared & 1);
    if (next > size) break;
    at = next;
  }
  return std::unexpected("the WAV file has no audio in it");
}

}  // namespace

std::array<std::uint8_t, 44> header(std::uint32_t rate, std::uint64_t frames, Oversize oversize) {
  std::array<std::uint8_t, 44> h{};
  // This doubling can itself wrap for huge counts, which is why the choice below tests `frames` as
  // well as `bytes`. When saturating, 0xFFFFFFD3 leaves room for the 36 added to the RIFF size,
  // giving 0xFFFFFFF7; when wrapping, 0x80000000 frames give a data size of 0.
  std::uint64_t bytes = frames * 2;
  // Past the largest size the RIFF field can carry, both fields saturate or wrap around.
  std::uint32_t data = oversize == Oversize::wrap ? static_cast<std::uint32_t>(frames) * 2u
                       : (frames <= 0x7FFFFFFFull && bytes <= 0xFFFFFFD3ull) ? static_cast<std::uint32_t>(bytes)
                                                                              : 0xFFFFFFD3u;
  std::memcpy(&h[0], "RIFF", 4);
  put_u32(&h[4], data + 36);
  std::memcpy(&h[8], "WAVE", 4);
  std::memcpy(&h[12], "fmt ", 4);
  put_u32(&h[16], 16);
  put_u16(&h[20], 1);
  put_u16(&h[22], 1);
  put_u32(&h[24], rate);
  put_u32(&h[28], rate * 2);
  put_u16(&h[32], 2);
  put_u16(&h[34], 16);
  std::memcpy(&h[36], "data", 4);
  put_u32(&h[40], data);
  return h;
}

std::expected<Parsed, std::string> parse(std::span<const std::uint8_t> bytes) {
  auto audio = find_audio(bytes.size(), [&](std::uint64_t at, std::size_t n, std::uint8_t* out) -> std::expected<std::size_t, std::string> {
    n = static_cast<std::size_t>(std::min<std::uint64_t>(n, bytes.size() - at));
    // An empty span may hold no pointer at all, and memcpy takes none even for no bytes.
    if (n > 0) std::memcpy(out, bytes.data() + at, n);
    return n;
  });
  if (!audio) return std::unexpected(audio.error());
  const std::uint8_t* body = bytes.data() + audio->at;
  Parsed out;
  out.rate = audio->rate;
  // frame_bytes is not zero here, since find_audio refuses zero channels and unreadable sample
  // sizes.
  out.samples.reserve(static_cast<std::size_t>(audio->length / audio->frame_bytes));
  // Takes the first channel of each frame and drops an incomplete frame at the end: 10 bytes of
  // 16-bit stereo, 4 bytes a frame, give 2 samples.
  for (std::size_t i = 0; i + audio->frame_bytes <= audio->length; i += audio->frame_bytes) out.samples.push_back(audio->decode(body + i));
  return out;
}

// Takes ownership of `file`, which must stand at the first sample. `frame_bytes` must not be zero,
// as it divides the buffer size: 6-byte frames get room for 10922 of them, and a frame wider than
// 64 KiB still gets room for one.
WavReader::WavReader(std::FILE* file, std::uint32_t rate, std::size_t frame_bytes, float (*decode)(const std::uint8_t*),
                     std::uint64_t frames)
    : file_(file), rate_(rate), frame_bytes_(frame_bytes), decode_(decode), frames_(frames), left_(frames) {
  // Whole frames of at least 64 KiB at a time, however many channels a frame carries.
  bytes_.resize(std::max<std::size_t>(1, (64 * 1024) / frame_bytes) * frame_bytes);
}

WavReader::WavReader(WavReader&& other) noexcept
    : file_(std::exchange(other.file_, nullptr)),
      rate_(other.rate_),
      frame_bytes_(other.frame_bytes_),
      decode_(other.decode_),
      frames_(other.frames_),
      left_(std::exchange(other.left_, 0)),
      bytes_(std::move(other.bytes_)) {}

WavReader& WavReader::operator=(WavReader&& other) noexcept {
  if (this != &other) {
    if (file_) std::fclose(file_);
    file_ = std::exchange(other.file_, nullptr);
    rate_ = other.rate_;
    frame_bytes_ = other.frame_bytes_;
    decode_ = other.decode_;
    frames_ = other.frames_;
    left_ = std::exchange(other.left_, 0);
    bytes_ = std::move(other.bytes_);
  }
  return *this;
}

WavReader::~WavReader() {
  if (file_) std::fclose(file_);
}

std::expected<WavReader, std::string> WavReader::open(const std::filesystem::path& path) {
  auto opened = input_file::open(path);
  if (!opened) return std::unexpected(opened.error());
  const struct stat status = opened->status;
  // From here the stream is closed by hand on failure, until the WavReader takes it over.
  std::FILE* file = opened->file.release();
  // A pipe (a shell's "<(...)", say) has no size and no seeking: it is read forward.
  const bool regular = S_ISREG(status.st_mode);
  std::uint64_t position = 0;
  auto read = [&](std::uint64_t at, std::size_t n, std::uint8_t* out) -> std::expected<std::size_t, std::string> {
    // `position` follows the stream so that a seek is made only when there is a gap. If the seek
    // fails, the loop below reads forward over the gap, as it does for a pipe.
    if (regular && at != position && ::fseeko(file, static_cast<off_t>(at), SEEK_SET) == 0) position = at;
    std::uint8_t skipped[4096];
    while (position < at) {
      const std::size_t got = std::fread(skipped, 1, static_cast<std::size_t>(std::min<std::uint64_t>(sizeof skipped, at - position)), file);
      if (got == 0) break;
      position += got;
    }
    // If the input ended inside the gap, `at` was not reached and the answer is 0 bytes, which
    // find_audio takes as the end.
    const std::size_t got = position == at ? std::fread(out, 1, n, file) : 0;
    if (std::ferror(file)) return std::unexpected(os_error::text(errno));
    position += got;
    return got;
  };
  auto audio = find_audio(regular ? static_cast<std::uint64_t>(status.st_size) : UINT64_MAX, read);
  if (!audio) {
    std::fclose(file);
    return std::unexpected(audio.error());
  }
  // No seek is needed: the last thing find_audio read was the data chunk's 8-byte head, so the
  // stream stands at the first sample.
  return WavReader(file, audio->rate, audio->frame_bytes, audio->decode, audio->length / audio->frame_bytes);
}

// Fills `buffer` with one float per frame and gives how many it wrote; fewer than asked for, or 0,
// means the audio has ended. A moved-from reader gives 0.
std::expected<std::size_t, std::string> WavReader::read(std::span<float> buffer) {
  const std::size_t capacity = bytes_.size() / std::max<std::size_t>(frame_bytes_, 1);
  std::size_t done = 0;
  while (done < buffer.size() && left_ > 0 && file_) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>({buffer.size() - done, left_, capacity}));
    // fread counts whole frames, so a frame cut off by the end of the input is not decoded.
    const std::size_t got = std::fread(bytes_.data(), frame_bytes_, want, file_);
    if (got < want && std::ferror(file_)) return std::unexpected(os_error::text(errno));
    for (std::size_t i = 0; i < got; ++i) buffer[done + i] = decode_(bytes_.data() + i * frame_bytes_);
    done += got;
    // A file cut short since it was opened ends where it now ends.
    left_ = got < want ? 0 : left_ - got;
  }
  return done;
}

WavWriter::WavWriter(std::FILE* file, std::filesystem::path path, std::uint32_t rate, Style style)
    : file_(file), style_(style), path_(std::move(path)), rate_(rate) {}

WavWriter::WavWriter(WavWriter&& other) noexcept
    : file_(std::exchange(other.file_, nullptr)),
      style_(other.style_),
      path_(std::move(other.path_)),
      frames_(other.frames_),
      rate_(other.rate_) {}

WavWriter& WavWriter::operator=(WavWriter&& other) noexcept {
  if (this != &other) {
    // Must come before the other fields are replaced: it may finish the old recording, which needs
    // the old path, rate, frame count and style.
    release();
    file_ = std::exchange(other.file_, nullptr);
    style_ = other.style_;
    path_ = std::move(other.path_);
    frames_ = other.frames_;
    rate_ = other.rate_;
  }
  return *this;
}

WavWriter::~WavWriter() { release(); }

void WavWriter::release() {
  if (!file_) return;
  // finish clears file_ itself, and its error is lost here, so a caller who must know whether the
  // file was completed calls finish directly. Otherwise the file keeps the header adopt gave it.
  if (style_.drop == Drop::finish)
    (void)finish();
  else
    std::fclose(std::exchange(file_, nullptr));
}

std::expected<WavWriter, std::string> WavWriter::create(const std::filesystem::path& path, std::uint32_t rate) {
  return create(path, rate, Style{});
}

std::expected<WavWriter, std::string> WavWriter::create(const std::filesystem::path& path, std::uint32_t rate, Style style) {
  // The flags empty an existing file and refuse a symbolic link as the last part of the path.
  auto opened = regular_file::open_at(AT_FDCWD, path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0666);
  if (!opened) return std::unexpected(std::move(opened.error()));
  return adopt(opened->fd, path, rate, style);
}

// Owns `fd` from the call on and closes it on failure. The descriptor should stand at offset 0 and
// allow seeking, because finish goes back to the start to write the header.
std::expected<WavWriter, std::string> WavWriter::adopt(int fd, const std::filesystem::path& path, std::uint32_t rate,
                                                       Style style) {
  std::FILE* file = ::fdopen(fd, "wb");
  if (!file) {
    // Saved before close, which may change errno.
    int code = errno;
    ::close(fd);
    return std::unexpected(os_error::text(code));
  }
  // With when_finished the placeholder is 44 zero bytes, which parse refuses as not a WAV file
  // until finish has run; otherwise the header is valid at once but declares no audio.
  auto h = style.header == Header::when_finished ? std::array<std::uint8_t, 44>{} : header(rate, 0, style.oversize);
  if (std::fwrite(h.data(), 1, h.size(), file) != h.size()) {
    int code = errno;
    std::fclose(file);
    return std::unexpected(os_error::text(code));
  }
  return WavWriter(file, path, rate, style);
}

std::expected<void, std::string> WavWriter::write(std::span<const float> samples) {
  if (!file_) return std::unexpected("the recording is already finished");
  std::uint8_t buffer[2 * 1024];
  std::size_t done = 0;
  while (done < samples.size()) {
    std::size_t n = std::min<std::size_t>(samples.size() - done, sizeof buffer / 2);
    for (std::size_t i = 0; i < n; ++i) {
      float s = samples[done + i];
      // Written as a negated comparison so that NaN, which fails every comparison, enters this
      // branch too. Limiting the range also matters because converting an out-of-range number to
      // int16 is undefined.
      if (!(s >= -1.0f)) s = (s != s) ? 0.0f : -1.0f;  // NaN writes silence
      if (s > 1.0f) s = 1.0f;
      // Full scale is 32767 both ways and the fraction is cut off towards zero: 0.5 gives 16383
      // and -1.0 gives -32767. The readers divide by 32768, so 1.0 reads back as about 0.99997.
      double scaled = std::clamp(static_cast<double>(s) * 32767.0, -32768.0, 32767.0);
      put_u16(&buffer[2 * i], static_cast<std::uint16_t>(static_cast<std::int16_t>(std::trunc(scaled))));
    }
    if (std::fwrite(buffer, 2, n, file_) != n) return std::unexpected(os_error::text(errno));
    done += n;
    // Counted only once fwrite has taken the whole block; finish builds the sizes in the header
    // from this number.
    frames_ += n;
  }
  return {};
}

std::expected<void, std::string> WavWriter::write(std::span<const std::int16_t> samples) {
  if (!file_) return std::unexpected("the recording is already finished");
  std::uint8_t buffer[2 * 1024];
  for (std::size_t done = 0; done < samples.size();) {
    std::size_t n = std::min<std::size_t>(samples.size() - done, sizeof buffer / 2);
    for (std::size_t i = 0; i < n; ++i) put_u16(&buffer[2 * i], static_cast<std::uint16_t>(samples[done + i]));
    if (std::fwrite(buffer, 2, n, file_) != n) return std::unexpected(os_error::text(errno));
    done += n;
    frames_ += n;
  }
  return {};
}

std::expected<std::pair<std::filesystem::path, double>, std::string> WavWriter::finish() {
  if (!file_) return std::unexpected("the recording is already finished");
  // Cleared before anything can fail, so a failed finish cannot be retried and the destructor will
  // not close the stream again.
  std::FILE* file = std::exchange(file_, nullptr);
  // errno is passed in as an argument, so it is read before fclose can change it.
  auto fail = [&](int code) {
    std::fclose(file);
    return std::unexpected(os_error::text(code));
  };
  if (std::fflush(file) != 0) return fail(errno);
  if (std::fseek(file, 0, SEEK_SET) != 0) return fail(errno);
  auto h = header(rate_, frames_, style_.oversize);
  if (std::fwrite(h.data(), 1, h.size(), file) != h.size()) return fail(errno);
  if (std::fflush(file) != 0) return fail(errno);
  // The flush above has to come first, since fsync only reaches data that has left the stream's
  // own buffer.
  if (style_.sync == Sync::on_finish && ::fsync(::fileno(file)) != 0) return fail(errno);
  if (std::fclose(file) != 0) return std::unexpected(os_error::text(errno));
  // 24000 frames at a rate of 48000 give 0.5; a rate of 0 counts as 1 to avoid dividing by zero.
  double seconds = static_cast<double>(frames_) / static_cast<double>(rate_ == 0 ? 1 : rate_);
  return std::pair{path_, seconds};
}

}  // namespace wav
