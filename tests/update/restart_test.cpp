// The held-update step in a process of its own: a newer AppImage is put in place and the
// program restarts from it, after its exit hooks ran.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "scratch_dir.hpp"
#include "test_signer.hpp"
#include "update/held_store.hpp"

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;

namespace {

// The status is the exit code, or -1 when the process did not exit normally, for example when a
// signal ended it.
struct Run {
  int status;
  std::string output;
};

// Starts the probe in a child process with its standard output on a pipe, collects that output
// until the pipe closes, then waits for the child. A probe that cannot be executed gives status
// 127.
Run run_probe(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  int out[2];
  EXPECT_EQ(::pipe(out), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    // putenv keeps the pointer instead of copying the text. The strings live in the child's copy
    // of env, which lasts until execv passes them on.
    for (const auto& pair : env) ::putenv(const_cast<char*>(pair.c_str()));
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    // execv finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    ::execv(PELLUCOR_RESTART_PROBE, argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  std::string output;
  char buffer[256];
  // The loop ends when no write end is open any more, which is why the parent closes its own
  // first. Reading before waiting also keeps a child with much output from blocking on a full
  // pipe.
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) output.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// A real program made into a type-2 AppImage: the mark sits in ELF padding bytes.
std::string appimage_from(const fs::path& program) {
  auto bytes = read_file(program);
  bytes[8] = 'A';
  bytes[9] = 'I';
  bytes[10] = '\x02';
  return bytes;
}

TEST(HeldRestart, ANewerAppImageIsPutInPlaceAndStarted) {
  test_support::ScratchDir dir;
  auto key = test_support::TestKey::generate();
  // touch serves as the new version because it leaves visible proof of having run: it creates the
  // file named by its argument.
  auto installer = appimage_from("/usr/bin/touch");
  update::HeldStore store(dir / "update");
  ASSERT_TRUE(store.keep("1.17.0", key.sign(installer, "timestamp:1\tfile:setup\tversion:1.17.0"), std::nullopt,
                         std::vector<std::uint8_t>(installer.begin(), installer.end())));
  auto appimage = dir / "Pellucor.AppImage";
  // The old content is not a program, so the marker can only appear if the file was replaced
  // before the restart.
  write_file(appimage, "old");
  fs::permissions(appimage, fs::perms(0755));
  auto marker = dir / "started-again";

  // The restarted program is touch, given the probe's own arguments.
  auto run = run_probe({"probe", marker.string()},
                       {"APPIMAGE=" + appimage.string(), "PROBE_HELD=" + store.folder().string(),
                        "PROBE_PUBKEY=" + key.public_key_text()});
  EXPECT_EQ(run.status, 0);
  // The probe's last line, about the start going on, is absent: at_start did not return once the
  // new AppImage was in place.
  EXPECT_EQ(run.output, "exit hooks ran\n");
  EXPECT_EQ(read_file(appimage), installer);

  // The marker may appear only after the probe has ended, so it is polled for up to 1000 times 10
  // ms, about ten seconds.
  for (int i = 0; i < 1000 && !fs::exists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(fs::exists(marker));
  auto record = store.manifest();
  ASSERT_TRUE(record && *record);
  // The record outlives the restart and names the start as the moment of the hand-over.
  EXPECT_EQ((*record)->handed_over->by, update::Moment::Start);
}

TEST(HeldRestart, WithNothingHeldTheStartGoesOn) {
  test_support::ScratchDir dir;
  // Neither the AppImage path nor the key is usable, which must not matter when nothing is held.
  auto run = run_probe({"probe"}, {"APPIMAGE=/nowhere/Pellucor.AppImage", "PROBE_HELD=" + (dir / "update").string(),
                                   "PROBE_PUBKEY=x"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output, "the start went on\n");
}

}  // namespace
