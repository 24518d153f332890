// The machine's ALSA devices over a private PulseAudio server that dies while the host listens
// to its sink's monitor and another program plays into the sink: the capture stream ends with a
// failure, and dropping it ends its thread, also when the stream had woken later than its buffer
// lasts. (ALSA's PulseAudio plugin keeps a fragment it has read only in part borrowed from the
// server; a server that died then left libpulse waiting for it for ever, and every call on the
// device with it.)

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "child_process.hpp"
#include "command.hpp"
#include "gate.hpp"
#include "modem/audio/alsa_host.hpp"
#include "scratch_dir.hpp"
#include "stacks.hpp"

namespace modem::audio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// How long a step that takes a moment may take before the test calls it a hang.
constexpr auto kHang = 60s;

bool accepts(const fs::path& socket_path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  socket_path.native().copy(address.sun_path, sizeof address.sun_path - 1);
  const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

// A PulseAudio server of the test's own with one null sink, "radio", and a program playing
// noise into it; this process's PulseAudio clients reach it through PULSE_SERVER.
class SoundServer {
 public:
  explicit SoundServer(const fs::path& runtime) : quiet_(::open("/dev/null", O_WRONLY | O_CLOEXEC)) {
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    const fs::path socket = runtime / "native";
    server_ = test_support::spawn({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                                   "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + socket.string(), "-L",
                                   "module-null-sink sink_name=radio"},
                                  quiet_, quiet_);
    const auto deadline = std::chrono::steady_clock::now() + kHang;
    while (!accepts(socket) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    started_ = accepts(socket);
    ::setenv("PULSE_SERVER", ("unix:" + socket.string()).c_str(), 1);
    player_ = test_support::spawn({"pacat", "--playback", "--device=radio", "--raw", "--format=s16le", "--rate=48000",
                                   "--channels=1", "/dev/urandom"},
                                  quiet_, quiet_);
  }
  ~SoundServer() {
    test_support::end(player_);
    test_support::end(server_);
    ::close(quiet_);
  }
  SoundServer(const SoundServer&) = delete;
  SoundServer& operator=(const SoundServer&) = delete;

  bool started() const { return started_; }
  void kill() { test_support::end(server_, SIGKILL); }

 private:
  int quiet_;
  pid_t server_ = -1;
  pid_t player_ = -1;
  bool started_ = false;
};

// When the server dies: at whatever moment it comes, or while the stream hands on what it read
// on waking later than its buffer lasts (a loaded machine), when the plugin reports less than
// the device holds.
struct Case {
  const char* when;
  std::chrono::milliseconds late;  // how long the stream's thread is held before the read
};

TEST(AlsaOverPulseAudio, ACaptureEndsWhenTheServerDiesUnderIt) {
  if (!test_support::installed({"pulseaudio", "pacat"})) GTEST_SKIP() << "needs PulseAudio and its pacat";
  test_support::ScratchDir dir;
  // Late by more than the second a capture stream's buffer lasts.
  const Case cases[] = {{"at any moment", 0ms}, {"after a late wake-up", 2000ms}};
  int server_count = 0;
  for (const Case& c : cases) {
    // A few rounds: the server dies wherever the stream happens to be in the sink's data.
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(testing::Message() << c.when << ", round " << round);
      SoundServer server(dir.path() / std::to_string(server_count++));
      ASSERT_TRUE(server.started()) << "PulseAudio did not start";

      AlsaHost host;
      std::atomic<int> sounding{0};
      test_support::Gate heard, killed, failed;
      // The read on which the server dies: the first after the late wake-up, if any.
      const int last = c.late > 0ms ? 21 : 20;
      // A period that no fragment of the server's is a multiple of: reads end inside fragments.
      const StreamRequest request{1, 48000, SampleFormat::I16, 441};
      auto stream = host.build_capture(
          DeviceInfo{"pulse:radio.monitor", "radio", Direction::capture}, request,
          [&](std::span<const std::byte> bytes) {
            // The player's noise, not the sink's silence before it: its fragments are the
            // player's, which the server lends on.
            if (std::none_of(bytes.begin(), bytes.end(), [](std::byte b) { return b != std::byte{0}; })) return;
            const int n = ++sounding;
            // Held up for longer than its buffer lasts: the device fills up past it meanwhile.
            if (n == last - 1 && c.late > 0ms) std::this_thread::sleep_for(c.late);
            if (n != last) return;
            heard.let_through();
            // The server dies while the stream is here, with whatever it left in the device.
            if (c.late > 0ms) killed.pass_within(kHang);
          },
          [&](const StreamError& e) {
            if (e.kind == ErrorKind::failed) failed.let_through();
          });
      ASSERT_TRUE(stream) << stream.error();
      ASSERT_TRUE((*stream)->start());
      ASSERT_TRUE(heard.pass_within(kHang)) << "no sound came from the sink's monitor";

      server.kill();
      killed.let_through();
      // A stream stuck in libpulse would hold the test for ever: it is dropped on a thread of
      // its own, and the program ends at once without it, saying where its threads wait.
      auto stuck = [](const char* what) {
        ADD_FAILURE() << what;
        test_support::print_stacks();
        std::quick_exit(1);
      };
      if (!failed.pass_within(kHang)) stuck("the stream did not end with its server");
      auto dropped = std::async(std::launch::async, [s = std::move(*stream)]() mutable { s.reset(); });
      if (dropped.wait_for(kHang) != std::future_status::ready) stuck("the stream's thread did not end");
    }
  }
}

}  // namespace
}  // namespace modem::audio
