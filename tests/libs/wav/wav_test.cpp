/*
 * Checks WAV reading and writing against files built byte by byte, so that sizes, chunk order and
 * encodings can be wrong on purpose. Small builders lay out little-endian fields, wrap them in
 * chunks and put the chunks in a RIFF container. The whole-file parser is tested first against
 * exact sample values, and the block reader is then held to the parser's results on the same
 * bytes. The header and the writer are checked by reading their output back at fixed offsets, and
 * the writer's file also goes through the parser.
 */
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "scratch_dir.hpp"
#include "wav/wav.hpp"

namespace wav {
namespace {

namespace fs = std::filesystem;

using Bytes = std::vector<std::uint8_t>;

// Appends the low `n` bytes of `v`, lowest first, and drops the rest: 0x8000 in 2 bytes is 00 80.
// `n` may be at most 4, as a shift by 32 or more is undefined.
void put(Bytes& b, std::uint32_t v, int n) {
  for (int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// `declared` is for a size field that lies about the body; its default, UINT32_MAX, means the true
// size. `id` must have at least four characters.
void chunk(Bytes& b, const char* id, const Bytes& body, std::uint32_t declared = UINT32_MAX) {
  b.insert(b.end(), id, id + 4);
  put(b, declared == UINT32_MAX ? static_cast<std::uint32_t>(body.size()) : declared, 4);
  b.insert(b.end(), body.begin(), body.end());
  // The pad byte is not counted in the size field: a 3-byte body is written as size 3 followed by
  // 4 bytes. A chunk with a false size gets no pad, so it ends exactly where its body does.
  if (body.size() % 2 == 1 && declared == UINT32_MAX) b.push_back(0);
}

// The 16-byte basic format. The two derived fields are bytes per second and bytes per frame: 48000
// Hz, 2 channels and 16 bits give 192000 and 4.
Bytes fmt_body(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits) {
  Bytes b;
  put(b, tag, 2);
  put(b, channels, 2);
  put(b, rate, 4);
  put(b, rate * channels * bits / 8, 4);
  put(b, channels * bits / 8, 2);
  put(b, bits, 2);
  return b;
}

// The size field leaves out its own 8-byte header but counts "WAVE", hence the 4: with no chunks
// at all it is 4, in a 12-byte file.
Bytes riff(const Bytes& chunks) {
  Bytes b{'R', 'I', 'F', 'F'};
  put(b, static_cast<std::uint32_t>(chunks.size() + 4), 4);
  b.insert(b.end(), {'W', 'A', 'V', 'E'});
  b.insert(b.end(), chunks.begin(), chunks.end());
  return b;
}

// Takes ints so that a sample can be given as a bit pattern or a negative number: -0x1000 keeps
// its low two bytes, 00 F0.
Bytes pcm16(std::initializer_list<int> samples) {
  Bytes b;
  for (int s : samples) put(b, static_cast<std::uint32_t>(s), 2);
  return b;
}

TEST(Wav, Errors) {
  Bytes fmt16;
  chunk(fmt16, "fmt ", fmt_body(1, 1, 8000, 16));
  Bytes data;
  chunk(data, "data", pcm16({1, 2}));
  // Copies its first argument, so the valid format and data chunks can be reused from case to
  // case.
  auto join = [](Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  Bytes short_fmt;
  // Two bytes short of the basic format.
  chunk(short_fmt, "fmt ", Bytes(14, 0));
  Bytes eight_bit, no_rate, double_float;
  chunk(eight_bit, "fmt ", fmt_body(1, 1, 8000, 8));
  // The channel count is the zero here; the rate is a good 8000 Hz. The same error answers a rate
  // of 0, which the block reader's table tries.
  chunk(no_rate, "fmt ", fmt_body(1, 0, 8000, 16));
  chunk(double_float, "fmt ", fmt_body(3, 1, 8000, 64));

  struct Case {
    const char* what;
    Bytes bytes;
    const char* error;
  } cases[] = {
      {"too short", Bytes{'R', 'I', 'F', 'F'}, "not a WAV file"},
      {"not RIFF", [&] { auto b = riff(join(fmt16, data)); b[0] = 'X'; return b; }(), "not a WAV file"},
      {"not WAVE", [&] { auto b = riff(join(fmt16, data)); b[8] = 'X'; return b; }(), "not a WAV file"},
      {"header only", riff({}), "the WAV file has no audio in it"},
      {"no data chunk", riff(fmt16), "the WAV file has no audio in it"},
      {"short format chunk", riff(join(short_fmt, data)), "the WAV format chunk is too short"},
      {"data first", riff(join(data, fmt16)), "WAV data before its format"},
      {"no channels", riff(join(no_rate, data)), "the WAV format names no channels or no rate"},
      {"8-bit PCM", riff(join(eight_bit, data)), "a WAV encoding this does not read"},
      {"64-bit float", riff(join(double_float, data)), "a WAV encoding this does not read"},
  };
  for (const auto& c : cases) {
    auto r = parse(c.bytes);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
  }
}

TEST(Wav, Encodings) {
  auto one = [](std::uint16_t tag, std::uint16_t bits, Bytes samples, Bytes extra_fmt = {}) {
    Bytes chunks;
    Bytes body = fmt_body(tag, 1, 22050, bits);
    body.insert(body.end(), extra_fmt.begin(), extra_fmt.end());
    chunk(chunks, "fmt ", body);
    chunk(chunks, "data", samples);
    return parse(riff(chunks));
  };
  // Samples are divided by 32768: 0x4000 is 16384 and gives 0.5, 0x8000 is read as -32768 and
  // gives -1, and 0x7FFF stays just below 1.
  auto r16 = one(1, 16, pcm16({0x4000, 0x8000, 0x7FFF}));
  ASSERT_TRUE(r16);
  EXPECT_EQ(r16->rate, 22050u);
  EXPECT_EQ(r16->samples, (std::vector<float>{0.5f, -1.0f, 32767.0f / 32768.0f}));

  Bytes s24;
  // 24-bit samples need their sign carried up from bit 23: 0xC00000 is -4194304, and divided by
  // 8388608 that is -0.5. Without the sign it would read as 1.5.
  put(s24, 0xC00000, 3);
  put(s24, 0x400000, 3);
  auto r24 = one(1, 24, s24);
  ASSERT_TRUE(r24);
  EXPECT_EQ(r24->samples, (std::vector<float>{-0.5f, 0.5f}));

  Bytes s32;
  put(s32, 0x80000000u, 4);
  put(s32, 0x20000000u, 4);
  auto r32 = one(1, 32, s32);
  ASSERT_TRUE(r32);
  EXPECT_EQ(r32->samples, (std::vector<float>{-1.0f, 0.25f}));

  Bytes f32;
  // memcpy takes the bits of each float unchanged, NaN included. A NaN let through would fail the
  // comparison below, as it equals nothing, itself included.
  for (float f : {0.75f, std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::infinity(), -0.25f}) {
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    put(f32, u, 4);
  }
  auto rf = one(3, 32, f32);
  ASSERT_TRUE(rf);
  EXPECT_EQ(rf->samples, (std::vector<float>{0.75f, 0.0f, 0.0f, -0.25f})) << "non-finite samples read as silence";

  Bytes extensible;  // cbSize, valid bits, channel mask, then the sub-format GUID's first two bytes
  // 22 is the size of the full extension, but only 8 bytes follow here, so the sub-format has to
  // be found from its first two bytes. Its value 1 means PCM, as the plain tag does.
  put(extensible, 22, 2);
  put(extensible, 16, 2);
  put(extensible, 4, 4);
  put(extensible, 1, 2);
  auto rx = one(0xFFFE, 16, pcm16({0x2000}), extensible);
  ASSERT_TRUE(rx);
  EXPECT_EQ(rx->samples, std::vector<float>{0.25f});
}

TEST(Wav, LayoutEdgeCases) {
  // An odd-sized chunk before "data" is followed by a pad byte.
  Bytes chunks;
  chunk(chunks, "fmt ", fmt_body(1, 2, 48000, 16));
  chunk(chunks, "LIST", Bytes{'a', 'b', 'c'});
  // The right channel's 0x7000 would show up as 0.875, or pull a mix away from 0.125. The fifth
  // sample is a left one without its right, so its frame is dropped.
  chunk(chunks, "data", pcm16({0x1000, 0x7000, -0x1000, 0x7000, 0x2000}));  // stereo, half a frame at the end
  auto r = parse(riff(chunks));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->samples, (std::vector<float>{0.125f, -0.125f})) << "left channel, whole frames";

  // A data size that runs past the end of the file: read up to the last whole frame.
  Bytes cut;
  chunk(cut, "fmt ", fmt_body(1, 1, 8000, 16));
  // 1000 bytes are declared and 6 are there; with the stray byte added below that makes 7, which
  // is three whole samples.
  chunk(cut, "data", pcm16({100, 200, 300}), 1000);
  cut.push_back(0x55);  // half a sample
  r = parse(riff(cut));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->samples.size(), 3u);

  Bytes empty;
  chunk(empty, "fmt ", fmt_body(1, 1, 8000, 16));
  // A data chunk of no bytes is a valid recording of no samples, unlike a file without a data
  // chunk, which is an error.
  chunk(empty, "data", {});
  r = parse(riff(empty));
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->samples.empty());
}

// The top byte is made unsigned before its shift, so sizes of 0x80000000 and up do not pass
// through a negative int.
std::uint32_t u32(const std::uint8_t* at) { return at[0] | at[1] << 8 | at[2] << 16 | static_cast<std::uint32_t>(at[3]) << 24; }

TEST(Wav, Header) {
  auto h = header(44100, 1000);
  EXPECT_EQ(std::string(h.begin(), h.begin() + 4), "RIFF");
  // 1000 samples of 2 bytes, plus the 36 bytes of the 44-byte header that come after the RIFF size
  // field.
  EXPECT_EQ(u32(&h[4]), 2000u + 36);
  EXPECT_EQ(std::string(h.begin() + 8, h.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(u32(&h[16]), 16u);
  EXPECT_EQ(h[20] | h[21] << 8, 1);
  EXPECT_EQ(h[22] | h[23] << 8, 1);
  EXPECT_EQ(u32(&h[24]), 44100u);
  EXPECT_EQ(u32(&h[28]), 88200u);
  EXPECT_EQ(h[32] | h[33] << 8, 2);
  EXPECT_EQ(h[34] | h[35] << 8, 16);
  EXPECT_EQ(std::string(h.begin() + 36, h.begin() + 40), "data");
  EXPECT_EQ(u32(&h[40]), 2000u);
  // 2^32 samples are 2^33 bytes, more than the field can hold. The data size stops at 0xFFFFFFFF -
  // 44 = 0xFFFFFFD3, so that the RIFF size, 36 more, is 0xFFFFFFF7 and does not wrap.
  auto huge = header(48000, 1ull << 32);
  EXPECT_EQ(u32(&huge[40]), 0xFFFFFFD3u);
  EXPECT_EQ(u32(&huge[4]), 0xFFFFFFF7u);
}

TEST(Wav, WriterClipsAndFinishes) {
  // mkdtemp() writes the chosen name over the X's, so this must be a writable array, and `dir` is
  // built from it only afterwards.
  char dir_template[] = "/tmp/afsk-wav-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::filesystem::path dir(dir_template);
  auto writer = WavWriter::create(dir / "capture.wav", 8000);
  ASSERT_TRUE(writer) << writer.error();
  // Values are clipped to -1..1, multiplied by 32767 and cut towards zero: 0.5 gives 16383.5 and
  // is stored as 16383, and -0.00001 gives about -0.33 and is stored as 0.
  ASSERT_TRUE(writer->write(std::vector<float>{-1.0f, 1.0f, -2.0f, 3.0f, 0.5f, -0.00001f}));
  auto done = writer->finish();
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->first, dir / "capture.wav");
  EXPECT_DOUBLE_EQ(done->second, 6.0 / 8000);

  std::ifstream in(dir / "capture.wav", std::ios::binary);
  Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(bytes.size(), 44u + 12);
  EXPECT_EQ(u32(&bytes[40]), 12u);
  std::vector<int> samples;
  // The cast to 16 bits brings the sign back: bytes 01 80 are 0x8001, which is -32767.
  for (std::size_t i = 44; i < bytes.size(); i += 2) samples.push_back(static_cast<std::int16_t>(bytes[i] | bytes[i + 1] << 8));
  EXPECT_EQ(samples, (std::vector<int>{-32767, 32767, -32767, 32767, 16383, 0}));
  auto parsed = parse(bytes);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->rate, 8000u);
  EXPECT_EQ(parsed->samples.size(), 6u);
  std::filesystem::remove_all(dir);

  EXPECT_FALSE(WavWriter::create("/nonexistent-folder/capture.wav", 8000));
}


// Something planted at the name a writer creates is refused before a byte reaches it: a link is
// not followed to the file it names, and a FIFO neither holds the thread (with no reader, a
// blocking open would wait for one forever) nor receives the header.
TEST(Wav, WriterRefusesWhatIsPlantedAtItsName) {
  enum class Planted { link_outside, fifo_read, fifo_unread };
  const struct {
    const char* what;
    Planted planted;
  } cases[] = {
      {"a link to a file outside", Planted::link_outside},
      {"a FIFO with a reader", Planted::fifo_read},
      {"a FIFO with no reader", Planted::fifo_unread},
  };
  for (const auto& c : cases) {
    test_support::ScratchDir dir;
    const fs::path outside = dir / "outside.txt";
    const fs::path name = dir / "recording.wav";
    { std::ofstream(outside) << "keep me"; }
    int reader = -1;
    if (c.planted == Planted::link_outside) {
      fs::create_symlink(outside, name);
    } else {
      ASSERT_EQ(::mkfifo(name.c_str(), 0600), 0) << c.what;
      // Opening a FIFO for reading with O_NONBLOCK returns at once though there is no writer yet,
      // and it keeps the read further down from waiting.
      if (c.planted == Planted::fifo_read) reader = ::open(name.c_str(), O_RDONLY | O_NONBLOCK);
    }
    // On its own thread, so that an open that blocks shows up as a timeout here instead of hanging
    // the test.
    auto made = std::async(std::launch::async, [&] { return WavWriter::create(name, 8000); });
    if (made.wait_for(std::chrono::seconds(60)) == std::future_status::timeout) {
      ADD_FAILURE() << c.what << ": the create waited for a reader";
      // This has to come before get(), which would otherwise wait for the stuck thread forever.
      reader = ::open(name.c_str(), O_RDONLY | O_NONBLOCK);  // lets it go
    }
    auto writer = made.get();
    EXPECT_EQ(writer ? "made" : writer.error(), "it is not a regular file") << c.what;
    writer = std::unexpected("");  // a writer made through the plant lets go of it here
    EXPECT_EQ(test_support::read_file(outside), "keep me") << c.what;
    if (reader >= 0) {
      char byte = 0;
      // 0 means no writer is left and -1 that nothing has arrived; only a positive count means
      // bytes came through.
      EXPECT_LE(::read(reader, &byte, 1), 0) << c.what << ": the FIFO got bytes";
      ::close(reader);
    }
  }
}

// The block reader follows the whole-file reader's rules: every file, good or bad, reads the
// same through it, from disk or from a pipe, whatever the block size, including blocks that
// cross its own buffer.
TEST(WavReader, ReadsEveryFileAsParseDoes) {
  auto join = [](std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  auto one = [](const char* id, const Bytes& body, std::uint32_t declared = UINT32_MAX) {
    Bytes b;
    chunk(b, id, body, declared);
    return b;
  };
  Bytes long_mono;
  // The products outgrow 16 bits from i = 9363 on and wrap, yet no two of the 40000 samples are
  // equal, since 7 is odd. A block lost, repeated or out of order therefore changes the result.
  for (int i = 0; i < 40000; ++i) put(long_mono, static_cast<std::uint32_t>(i * 7), 2);
  Bytes wide_frames;  // 3000 channels of 32-bit floats: only a few frames fit the reader's buffer
  for (std::uint32_t frame = 0; frame < 23; ++frame)
    for (int channel = 0; channel < 3000; ++channel) {
      // The first channel counts frames in steps a float holds exactly; the 0.9 in all the others
      // shows when the reader steps by the wrong frame size.
      const float v = channel == 0 ? static_cast<float>(frame) / 32 : 0.9f;
      std::uint32_t u;
      std::memcpy(&u, &v, 4);
      put(wide_frames, u, 4);
    }
  Bytes cut = riff(join({one("fmt ", fmt_body(1, 1, 8000, 16)), one("data", pcm16({100, 200, 300}), 1000)}));
  // Added after riff(), so the RIFF size does not count this byte, whereas the cut file in
  // LayoutEdgeCases does count its own.
  cut.push_back(0x55);

  const struct {
    const char* what;
    Bytes bytes;
  } files[] = {
      {"empty file", {}},
      {"not RIFF", Bytes(40, 'x')},
      {"no data chunk", riff(one("fmt ", fmt_body(1, 1, 8000, 16)))},
      {"short format chunk", riff(join({one("fmt ", Bytes(14, 0)), one("data", pcm16({1}))}))},
      {"data first", riff(join({one("data", pcm16({1})), one("fmt ", fmt_body(1, 1, 8000, 16))}))},
      {"no rate", riff(join({one("fmt ", fmt_body(1, 1, 0, 16)), one("data", pcm16({1}))}))},
      {"8-bit", riff(join({one("fmt ", fmt_body(1, 1, 8000, 8)), one("data", pcm16({1}))}))},
      {"stereo after an odd chunk", riff(join({one("fmt ", fmt_body(1, 2, 48000, 16)), one("LIST", {'a', 'b', 'c'}),
                                               one("data", pcm16({0x1000, 0x7000, -0x1000, 0x7000, 0x2000}))}))},
      {"data cut short", cut},
      {"no samples", riff(join({one("fmt ", fmt_body(1, 1, 8000, 16)), one("data", {})}))},
      {"longer than the buffer", riff(join({one("fmt ", fmt_body(1, 1, 44100, 16)), one("data", long_mono)}))},
      {"wide frames", riff(join({one("fmt ", fmt_body(3, 3000, 12000, 32)), one("data", wide_frames)}))},
  };
  test_support::ScratchDir dir;
  const auto path = dir / "in.wav";
  for (const auto& f : files) {
    test_support::write_file(path, std::string(f.bytes.begin(), f.bytes.end()));
    const auto parsed = parse(f.bytes);
    for (bool pipe : {false, true}) {
      // Single samples, a size that does not divide the buffer evenly, and one larger than any of
      // the files' sample counts.
      for (std::size_t block : {1u, 7u, 100000u}) {
        const std::string what = fmt::format("{}{} in blocks of {}", f.what, pipe ? " through a pipe" : "", block);
        // A pipe holding the whole file, opened by name as a shell's "<(...)" would be.
        int ends[2] = {-1, -1};
        if (pipe) {
          ASSERT_EQ(::pipe(ends), 0);
          // This thread writes the whole file before anything reads it, so a pipe too small would
          // block it forever. The largest file is 276044 bytes, above the usual 64 KiB but within
          // the 1 MiB asked for.
          ASSERT_GE(::fcntl(ends[1], F_SETPIPE_SZ, 1 << 20), static_cast<int>(f.bytes.size()));
          ASSERT_EQ(::write(ends[1], f.bytes.data(), f.bytes.size()), static_cast<ssize_t>(f.bytes.size()));
          ::close(ends[1]);
        }
        auto reader = WavReader::open(pipe ? fs::path(fmt::format("/dev/fd/{}", ends[0])) : path);
        // Opening /dev/fd gave the reader a descriptor of its own, so this one is no longer
        // needed, whether the open worked or not.
        if (pipe) ::close(ends[0]);
        // A bad file must fail in open(), with parse()'s text, and not at a later read.
        if (!parsed) {
          ASSERT_FALSE(reader) << what;
          EXPECT_EQ(reader.error(), parsed.error()) << what;
          continue;
        }
        ASSERT_TRUE(reader) << what << ": " << reader.error();
        EXPECT_EQ(reader->rate(), parsed->rate) << what;
        // A pipe's length cannot be known ahead, so the frame count is compared for files on disk
        // only.
        if (!pipe) {
          EXPECT_EQ(reader->frames(), parsed->samples.size()) << what;
        }
        std::vector<float> samples, buffer(block);
        for (;;) {
          auto n = reader->read(buffer);
          ASSERT_TRUE(n) << what << ": " << n.error();
          if (*n == 0) break;
          EXPECT_TRUE(*n == block || samples.size() + *n == parsed->samples.size()) << what << ": a short block before the end";
          // Only the first *n values are new; after a short last block the rest of the buffer
          // still holds older samples.
          samples.insert(samples.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*n));
        }
        EXPECT_EQ(samples, parsed->samples) << what;
      }
    }
  }
}

// Both faults must come out of open() itself, even for a folder, which Linux lets a program open
// for reading and refuses only at the first read.
TEST(WavReader, FileFaultsAreTheSystemsTexts) {
  test_support::ScratchDir dir;
  EXPECT_EQ(WavReader::open(dir / "missing.wav").error(), "No such file or directory (os error 2)");
  EXPECT_EQ(WavReader::open(dir.path()).error(), "Is a directory (os error 21)");
}

}  // namespace
}  // namespace wav
