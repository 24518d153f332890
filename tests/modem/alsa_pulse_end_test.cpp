// The machine's ALSA devices over a private PulseAudio server that dies while the host listens
// to its sink's monitor and another program plays into the sink: the capture stream ends with a
// failure, and dropping it ends its thread. (ALSA's PulseAudio plugin keeps a fragment it has
// read only in part borrowed from the server; a server that died then left libpulse waiting
// for it for ever, and every call on the device with it.)

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gate.hpp"
#include "modem/audio/alsa_host.hpp"
#include "scratch_dir.hpp"

namespace modem::audio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// How long a step that takes a moment may take before the test calls it a hang.
constexpr auto kHang = 60s;

// Runs `argv` with `runtime` as XDG_RUNTIME_DIR; the child ends with the test.
pid_t spawn(const std::vector<std::string>& argv, const fs::path& runtime) {
  const pid_t test = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != test) ::_exit(127);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

void end(pid_t& pid, int sig) {
  if (pid <= 0) return;
  ::kill(pid, sig);
  ::waitpid(pid, nullptr, 0);
  pid = -1;
}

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
  explicit SoundServer(const fs::path& runtime) : runtime_(runtime) {
    fs::create_directories(runtime_);
    fs::permissions(runtime_, fs::perms::owner_all);
    const fs::path socket = runtime_ / "native";
    server_ = spawn({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "-L",
                     "module-native-protocol-unix auth-anonymous=1 socket=" + socket.string(), "-L",
                     "module-null-sink sink_name=radio"},
                    runtime_);
    const auto deadline = std::chrono::steady_clock::now() + kHang;
    while (!accepts(socket) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    started_ = accepts(socket);
    ::setenv("PULSE_SERVER", ("unix:" + socket.string()).c_str(), 1);
    player_ = spawn({"pacat", "--playback", "--device=radio", "--raw", "--format=s16le", "--rate=48000", "--channels=1",
                     "/dev/urandom"},
                    runtime_);
  }
  ~SoundServer() {
    end(player_, SIGKILL);
    end(server_, SIGKILL);
  }
  SoundServer(const SoundServer&) = delete;
  SoundServer& operator=(const SoundServer&) = delete;

  bool started() const { return started_; }
  void kill() { end(server_, SIGKILL); }

 private:
  fs::path runtime_;
  pid_t server_ = -1;
  pid_t player_ = -1;
  bool started_ = false;
};

bool on_path(const char* program) {
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin";
  for (std::size_t start = 0; start <= path.size();) {
    const std::size_t colon = std::min(path.find(':', start), path.size());
    if (::access((fs::path(path.substr(start, colon - start)) / program).c_str(), X_OK) == 0) return true;
    start = colon + 1;
  }
  return false;
}

TEST(AlsaOverPulseAudio, ACaptureEndsWhenTheServerDiesUnderIt) {
  if (!on_path("pulseaudio") || !on_path("pacat")) GTEST_SKIP() << "needs PulseAudio and its pacat";
  test_support::ScratchDir dir;
  // A few rounds: the server dies wherever the stream happens to be in the sink's data.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    SoundServer server(dir.path() / std::to_string(round));
    ASSERT_TRUE(server.started()) << "PulseAudio did not start";

    AlsaHost host;
    std::atomic<int> sounding{0};
    test_support::Gate heard, failed;
    // A period that no fragment of the server's is a multiple of: reads end inside fragments.
    const StreamRequest request{1, 48000, SampleFormat::I16, 441};
    auto stream = host.build_capture(
        DeviceInfo{"pulse:radio.monitor", "radio", Direction::capture}, request,
        [&](std::span<const std::byte> bytes) {
          // The player's noise, not the sink's silence before it: its fragments are the
          // player's, which the server lends on.
          if (std::any_of(bytes.begin(), bytes.end(), [](std::byte b) { return b != std::byte{0}; }) &&
              ++sounding == 20)
            heard.let_through();
        },
        [&](const StreamError& e) {
          if (e.kind == ErrorKind::failed) failed.let_through();
        });
    ASSERT_TRUE(stream) << stream.error();
    ASSERT_TRUE((*stream)->start());
    ASSERT_TRUE(heard.pass_within(kHang)) << "no sound came from the sink's monitor";

    server.kill();
    // A stream stuck in libpulse would hold the test for ever: it is dropped on a thread of
    // its own, and the program ends at once without it.
    auto stuck = [](const char* what) {
      ADD_FAILURE() << what;
      std::quick_exit(1);
    };
    if (!failed.pass_within(kHang)) stuck("the stream did not end with its server");
    auto dropped = std::async(std::launch::async, [s = std::move(*stream)]() mutable { s.reset(); });
    if (dropped.wait_for(kHang) != std::future_status::ready) stuck("the stream's thread did not end");
  }
}

}  // namespace
}  // namespace modem::audio
