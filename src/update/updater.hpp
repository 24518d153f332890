#pragma once
// The updater: asks the installer feed for a version newer than this one, downloads the offered
// installer and checks its signature, and installs it for the kind of package this program came
// as. Everything it takes from the process comes in one `Environment`, which tests replace.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "http/client.hpp"
#include "http/url.hpp"
#include "shell/config.hpp"
#include "update/manager.hpp"

namespace update {

// Runs a program (args[0], found on PATH) and waits for it; fails unless it ends with status 0.
using RunProgram = std::function<common::Result<void>(const std::vector<std::string>& args)>;

struct Environment {
  std::string running_version;
  std::string package_kind;                       // bundle_kind()
  std::optional<std::filesystem::path> appimage;  // the AppImage's file, from APPIMAGE
  http::Options client;                           // user agent and authorities; limits are set per request
  RunProgram run;                                 // how the package tool is run behind pkexec
  std::filesystem::path scratch;                  // where a private folder for a package file is made
  std::filesystem::path program;                  // this program's file, started again after a package install
};

// This process: its version, package kind, APPIMAGE, the service clients' settings, real
// programs, the temporary folder and its own program file.
Environment this_process(std::string_view running_version);

// The updater speaks to its feed over https only; otherwise the reason it refuses the address.
std::optional<std::string> refusal(const http::Url& endpoint);

// The feed address with "{{target}}", "{{arch}}", "{{current_version}}" and "{{bundle_type}}"
// filled in, whether the address parser kept the braces or percent-encoded them.
std::string fill_endpoint(std::string address, std::string_view running_version, std::string_view package_kind);

// The largest installer taken (256 MiB, several times an AppImage of this program). It is held
// in memory whole, so a longer one is refused while it arrives.
inline constexpr std::uint64_t kLargestInstaller = 268'435'456;

class Updater {
 public:
  // From the shell's updater settings (their public key). Fails with the settings' fault.
  static common::Result<Updater> build(const shell::Config& config, Environment environment);

  // The feed's offer when it names a version newer than the running one; nothing for 204, or
  // for an offer that is not newer. Fails with the reason in short words, "the program is
  // ending" within about a second of `stop` being raised.
  common::Result<std::optional<UpdateRecord>> check(const http::Url& endpoint, std::chrono::seconds limit,
                                                    const std::atomic<bool>* stop = nullptr) const;

  // Called for every piece received: its length and the length the server announced, if any.
  using OnChunk = std::function<void(std::uint64_t chunk, std::optional<std::uint64_t> total)>;

  // The installer's bytes once their signature, made with the updater key, names the offered
  // version. Fails with the reason: "it is larger than an installer may be" past
  // kLargestInstaller, "HTTP {}" for a status outside 200-299 (before its body is read), "the
  // program is ending" within about a second of `stop` being raised.
  common::Result<std::vector<std::uint8_t>> download(const UpdateRecord& record, std::chrono::seconds limit,
                                                     const OnChunk& on_chunk,
                                                     const std::atomic<bool>* stop = nullptr) const;

  const Environment& environment() const { return environment_; }

 private:
  Updater(std::string public_key, Environment environment)
      : public_key_(std::move(public_key)), environment_(std::move(environment)) {}

  std::string public_key_;
  Environment environment_;
};

}  // namespace update
