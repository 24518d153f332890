// The command-line tools end to end: a PNG through sstv-encode and sstv-decode.
#include <png.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <zlib.h>

#include "command.hpp"
#include "scratch_dir.hpp"
#include "silent_wav.hpp"
#include "tool_answers.hpp"

#include "round_trip.hpp"

namespace sstv_modem::testing {
namespace {

namespace fs = std::filesystem;

using test_support::run_command;

// Pixels are 0xAARRGGBB words, which a little-endian machine stores as B, G, R, A; PNG_FORMAT_BGRA
// matches that. `pixels` must hold at least width * height words, because libpng gets a bare
// pointer and trusts the two sizes. A failed ASSERT leaves only this helper, and the calling test
// goes on.
void write_png(const fs::path& path, const std::vector<std::uint32_t>& pixels, int width, int height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_BGRA;
  ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, nullptr)) << image.message;
}

// Gives an empty vector when the file is missing or damaged, so callers compare sizes before they
// look at pixels.
std::vector<std::uint32_t> read_png(const fs::path& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
  // Set after the header is read, since that step fills in the file's own format; overwriting it
  // here asks libpng to convert to the layout write_png() takes.
  image.format = PNG_FORMAT_BGRA;
  std::vector<std::uint32_t> pixels(image.width * image.height);
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
  return pixels;
}

// Each stage reads the file the one before it wrote, so exit statuses and the picture's size are
// ASSERTs, while texts are only EXPECTs.
TEST(Tools, EncodeThenDecodeGivesThePictureBack) {
  // The process id keeps test programs running side by side apart. A failed ASSERT skips the
  // removal at the end, so a folder left under a reused id is cleared first.
  fs::path dir = fs::temp_directory_path() / ("sstv-tools-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string modes = PELLUCOR_SOURCE_DIR "/web/modes.json";
  auto picture = test_picture(320, 240);
  write_png(dir / "in.png", picture, 320, 240);

  // The command is one string, so the quotes keep "Robot 36" and paths with spaces together as
  // single arguments.
  const auto encoded = run_command(fmt::format("'{}' '{}' --mode 'Robot 36' --modes '{}' -o '{}' --rate 44100", SSTV_ENCODE,
                                   (dir / "in.png").string(), modes, (dir / "out.wav").string()));
  ASSERT_EQ(encoded.status, 0) << encoded.text;
  EXPECT_NE(encoded.text.find("Robot 36, 36.9 s at 44100 Hz"), std::string::npos) << encoded.text;

  const auto decoded = run_command(fmt::format("'{}' '{}' --modes '{}' --out '{}'", SSTV_DECODE, (dir / "out.wav").string(), modes,
                                   (dir / "pictures").string()));
  ASSERT_EQ(decoded.status, 0) << decoded.text;
  // The expected text stops after "slant " because a measured value follows it.
  EXPECT_NE(decoded.text.find("Robot 36: 240 of 240 lines, slant "), std::string::npos) << decoded.text;
  EXPECT_NE(decoded.text.find("from VIS, complete -> "), std::string::npos) << decoded.text;
  // The name is made of a three-digit number and the mode's name, with its space turned into a
  // hyphen.
  auto back = read_png(dir / "pictures" / "001-Robot-36.png");
  // mean_error() is told 320 x 240 for both pictures, so an empty or smaller one must stop the
  // test before it.
  ASSERT_EQ(back.size(), picture.size());
  EXPECT_LT(mean_error(back, picture, 320, 240), 6);

  // The same 320x240 picture is 16 lines short for Martin M1, which takes 320x256.
  const auto wrong = run_command(fmt::format("'{}' '{}' --mode 'Martin M1' --modes '{}' -o '{}'", SSTV_ENCODE, (dir / "in.png").string(),
                                 modes, (dir / "m1.wav").string()));
  EXPECT_NE(wrong.status, 0);
  EXPECT_NE(wrong.text.find("picture is not 320x256"), std::string::npos) << wrong.text;
  const auto unknown = run_command(fmt::format("'{}' '{}' --mode 'Martin M9' --modes '{}' -o '{}'", SSTV_ENCODE,
                                   (dir / "in.png").string(), modes, (dir / "m9.wav").string()));
  EXPECT_NE(unknown.text.find("The SSTV mode tables could not be read: no mode called Martin M9"), std::string::npos)
      << unknown.text;
  fs::remove_all(dir);
}


// A PNG whose header claims `width` x `height` pixels over a few bytes of data.
void write_png_header_only(const fs::path& path, std::uint32_t width, std::uint32_t height) {
  // PNG numbers go most significant byte first: 100000 is 0x000186A0 and becomes 00 01 86 A0.
  auto be32 = [](std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(v >> shift));
  };
  // The length counts the body alone, but the CRC covers the type and the body. IEND thus has
  // length 0 and a CRC over its four letters. With correct CRCs, the claimed size is what a reader
  // has to object to, not a damaged chunk.
  auto chunk = [&](std::string& out, const char* type, const std::string& body) {
    be32(out, static_cast<std::uint32_t>(body.size()));
    const std::string typed = type + body;
    out += typed;
    be32(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()))));
  };
  std::string ihdr;
  be32(ihdr, width);
  be32(ihdr, height);
  // The explicit length 5 keeps the zero bytes; built from the pointer alone, the string would end
  // after the second byte.
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
  const std::string zeros(64, '\0');
  // compressBound() is the worst case for 64 bytes. compress() takes idat_size as the room
  // available and puts the length used back into it, so the resize drops the unused tail.
  std::string idat(compressBound(zeros.size()), '\0');
  uLongf idat_size = idat.size();
  compress(reinterpret_cast<Bytef*>(idat.data()), &idat_size, reinterpret_cast<const Bytef*>(zeros.data()), zeros.size());
  idat.resize(idat_size);
  // No byte of the signature is zero, so plain construction keeps all eight.
  std::string png = "\x89PNG\r\n\x1a\n";
  chunk(png, "IHDR", ihdr);
  chunk(png, "IDAT", idat);
  chunk(png, "IEND", "");
  test_support::write_file(path, png);
}

// Bad input gets one line naming the file or option and status 2, never an abort, a huge
// allocation or a run that claims success.
TEST(Tools, RefuseBadInput) {
  test_support::ScratchDir dir;
  const std::string modes = PELLUCOR_SOURCE_DIR "/web/modes.json";
  const std::string encode = SSTV_ENCODE, decode = SSTV_DECODE;
  // One rate lies below the accepted range; the other is the largest number a WAV header's 32-bit
  // rate field can hold, which would turn into -1 in a signed int.
  const auto slow = test_support::write_silent_wav(dir / "slow.wav", 2, 4800).string();
  const auto fast = test_support::write_silent_wav(dir / "fast.wav", 4294967295, 4800).string();
  const auto good = test_support::write_silent_wav(dir / "good.wav", 8000, 800).string();
  // Serves both as a valid --out and as a directory given where a file is expected.
  const auto folder = (dir / "folder").string();
  fs::create_directory(folder);
  const auto file = (dir / "file").string();
  test_support::write_file(file, "not a folder");
  const auto bad_modes = (dir / "bad-modes.json").string();
  test_support::write_file(bad_modes, "{");
  const auto huge = (dir / "huge.png").string();
  // At 4 bytes a pixel this claims 40 GB, so the size has to be compared with the mode's before
  // any buffer is made from it.
  write_png_header_only(huge, 100000, 100000);
  const auto picture = (dir / "picture.png").string();
  // Blank, but of the size Martin M1 takes, so the cases using it get past the size check to the
  // fault they are about.
  write_png(picture, std::vector<std::uint32_t>(320 * 256), 320, 256);
  const auto out = (dir / "out.wav").string();
  // The valid mode options that most encode cases share, which leaves each of those cases a single
  // fault.
  const auto m1 = "--mode 'Martin M1' --modes " + modes;

  const test_support::ToolRefusal cases[] = {
      {decode, {slow + " --modes " + modes + " --out " + folder, slow + ": sample rate 2 Hz is outside 8000..192000 Hz"}},
      {decode, {fast + " --modes " + modes + " --out " + folder, fast + ": sample rate 4294967295 Hz is outside 8000..192000 Hz"}},
      {decode, {folder + " --modes " + modes + " --out " + folder, "sstv-decode: " + folder + ": Is a directory"}},
      {decode, {folder + "/missing.wav --modes " + modes + " --out " + folder, "missing.wav: No such file or directory"}},
      {decode, {good + " --modes " + folder + " --out " + folder, "sstv-decode: " + folder + ": Is a directory"}},
      {decode, {good + " --modes " + bad_modes + " --out " + folder, bad_modes + ": The SSTV mode tables could not be read: "}},
      {decode, {good + " --modes " + modes + " --out " + file, "sstv-decode: --out " + file + ": Not a directory"}},
      {decode, {good + " --modes " + modes + " --out " + file + "/pictures", "--out " + file + "/pictures: Not a directory"}},
      {decode, {good + " --out " + folder, "sstv-decode: --modes is missing"}},
      {decode, {good + " --modes " + modes + " --out", "sstv-decode: --out needs a value"}},
      {encode, {huge + " " + m1 + " -o " + out, huge + ": picture is not 320x256 (it is 100000x100000)"}},
      {encode, {folder + " " + m1 + " -o " + out, "sstv-encode: " + folder + ": Is a directory"}},
      {encode, {folder + "/missing.png " + m1 + " -o " + out, "missing.png: No such file or directory"}},
      {encode, {picture + " --mode 'Martin M9' --modes " + modes + " -o " + out, "no mode called Martin M9"}},
      {encode, {picture + " " + m1 + " -o " + out + " --rate 2", "sstv-encode: --rate 2 is outside 8000..192000 Hz"}},
      {encode, {picture + " " + m1 + " -o " + out + " --rate 4294967295", "--rate 4294967295 is outside 8000..192000 Hz"}},
      {encode, {picture + " " + m1 + " -o " + out + " --rate 48000.5", "sstv-encode: --rate 48000.5 is not a whole number"}},
      {encode, {picture + " " + m1 + " -o " + folder, "sstv-encode: " + folder + ": Is a directory"}},
      {encode, {picture + " --modes " + modes + " -o " + out, "sstv-encode: --mode is missing"}},
  };
  test_support::expect_refusals(cases, dir.path());
  EXPECT_FALSE(fs::exists(out)) << "a refused run writes no file";
}

// A picture received but not written is an error, not a success with the error in the report.
TEST(Tools, APictureThatCannotBeWrittenFailsTheRun) {
  test_support::ScratchDir dir;
  const std::string modes = PELLUCOR_SOURCE_DIR "/web/modes.json";
  write_png(dir / "in.png", test_picture(320, 240), 320, 240);
  const auto encoded = run_command(fmt::format("'{}' '{}' --mode 'Robot 36' --modes '{}' -o '{}'", SSTV_ENCODE,
                                               (dir / "in.png").string(), modes, (dir / "out.wav").string()));
  ASSERT_EQ(encoded.status, 0) << encoded.text;
  // Root may write anywhere: a folder where the picture's file would go stops the write.
  fs::create_directories(dir / "pictures" / "001-Robot-36.png");
  // Kept without redirections, because it runs twice below with a different stream thrown away
  // each time. The blocking folder stays in place, so both runs fail alike.
  const auto command = fmt::format("'{}' '{}' --modes '{}' --out '{}'", SSTV_DECODE, (dir / "out.wav").string(), modes,
                                   (dir / "pictures").string());
  const auto report = run_command(command + " 2>/dev/null", false);
  // Status 1 tells a failed write from the status 2 of bad input.
  EXPECT_EQ(report.status, 1);
  EXPECT_NE(report.text.find("from VIS, complete -> not written\n"), std::string::npos) << report.text;
  // The order matters: standard error first goes where standard output points, and only then is
  // standard output discarded. The other way round would discard both.
  const auto said = run_command(command + " 2>&1 >/dev/null", false).text;
  EXPECT_TRUE(said.starts_with("sstv-decode: " + (dir / "pictures" / "001-Robot-36.png").string() + ": ")) << said;
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
}

TEST(Tools, HelpOnStandardOutput) {
  test_support::expect_help(SSTV_ENCODE);
  test_support::expect_help(SSTV_DECODE);
}

}  // namespace
}  // namespace sstv_modem::testing
