// Copies 16-bit stereo frames from standard input to the file named by its argument, leaving
// out silence more than 0.1 s away from sound: an unpaced ALSA file PCM writes silence as
// fast as the machine goes, and a test wants only the transmissions.

#include <cstdint>
#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::FILE* out = std::fopen(argv[1], "wb");
  if (!out) return 1;
  constexpr std::size_t kMargin = 4800;        // frames of silence kept on either side of sound
  std::vector<std::uint32_t> before(kMargin);  // the last silent frames, a ring
  std::size_t held = 0, next = 0;              // frames in the ring, where the next goes
  std::size_t after = 0;                       // silent frames still to keep after sound
  std::vector<std::uint32_t> chunk(16384);
  while (std::size_t n = std::fread(chunk.data(), sizeof(std::uint32_t), chunk.size(), stdin)) {
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t frame = chunk[i];
      if (frame != 0) {
        for (std::size_t k = 0; k < held; ++k) std::fwrite(&before[(next + kMargin - held + k) % kMargin], 4, 1, out);
        held = 0;
        std::fwrite(&frame, 4, 1, out);
        after = kMargin;
      } else if (after > 0) {
        std::fwrite(&frame, 4, 1, out);
        --after;
      } else {
        before[next] = frame;
        next = (next + 1) % kMargin;
        if (held < kMargin) ++held;
      }
    }
  }
  std::fclose(out);
  return 0;
}
