// A program that runs the held-update step of the start like the host does and, when it put a
// newer AppImage in place, restarts from it. For the test of the restart.
//   PROBE_HELD: the held-update folder; PROBE_PUBKEY: the updater key; APPIMAGE as the AppImage
//   runtime sets it.

#include <cstdio>
#include <cstdlib>

#include "update/at_start.hpp"

int main(int argc, char** argv) {
  shell::Config config;
  config.version = "1.16.2";
  config.plugins["updater"] = {{"pubkey", std::getenv("PROBE_PUBKEY")}};
  auto app = shell::App::headless(config, std::vector<std::string>(argv, argv + argc));
  app->at_exit([] {
    std::puts("exit hooks ran");
    std::fflush(stdout);
  });
  auto inputs = update::at_start_inputs(app->config(), config.version);
  inputs.package_kind = "appimage";  // this test program was not packaged
  update::at_start(*app, update::HeldStore(std::getenv("PROBE_HELD")), inputs);
  std::puts("the start went on");
  return 0;
}
