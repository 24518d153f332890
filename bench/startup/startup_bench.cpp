// Start-up of the real host, under a display: time from the process's own start to the main
// window's first finished page load, and the resident memory of the host process then (and of
// the web view's own processes beside it). One start per run of this program.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "core/assembly.hpp"

namespace {

double seconds_since_boot() {
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The process's start, in seconds since boot (field 22 of /proc/self/stat, in clock ticks).
double process_start() {
  std::ifstream in("/proc/self/stat");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(all.substr(all.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 22; ++i) fields >> field;
  return std::stod(field) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double rss_mib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

// The web view's processes are children of this one.
double children_rss_mib() {
  double total = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 2));
    std::string state, parent;
    fields >> state >> parent;
    if (parent == std::to_string(getpid())) total += rss_mib(std::stoi(name));
  }
  return total;
}

struct Watch {
  shell::App* app = nullptr;
  bool loaded = false;
  double at = 0;
};

void on_load(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* watch = static_cast<Watch*>(data);
  if (event != WEBKIT_LOAD_FINISHED || watch->loaded) return;
  watch->loaded = true;
  watch->at = seconds_since_boot();
  watch->app->exit(0);
}

void BM_StartToFirstPageLoad(benchmark::State& state) {
  for (auto _ : state) {
    auto app = core::assemble({"pellucor"});
    if (!app) {
      state.SkipWithError(app.error().c_str());
      return;
    }
    Watch watch{app->get()};
    // The main window appears when the setup hook has run; its load is watched from then on.
    g_timeout_add(1, +[](gpointer data) -> gboolean {
      auto* watch = static_cast<Watch*>(data);
      shell::Window* main = watch->app->window("main");
      if (!main) return G_SOURCE_CONTINUE;
      g_signal_connect(main->web_view(), "load-changed", G_CALLBACK(on_load), watch);
      return G_SOURCE_REMOVE;
    }, &watch);
    watch.app->run();
    state.SetIterationTime(watch.at - process_start());
    state.counters["host_rss_MiB"] = rss_mib(getpid());
    state.counters["web_processes_rss_MiB"] = children_rss_mib();
  }
}
BENCHMARK(BM_StartToFirstPageLoad)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
