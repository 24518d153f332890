#pragma once
// A modem registry on a clocked fake audio system, a fake sysfs for CM108 cards and fake
// serial ports with working control lines, and a sink that records what the page would get.

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../os/linux/fake_sysfs.hpp"
#include "common/base64.hpp"
#include "fake_audio_host.hpp"
#include "modem/manager.hpp"
#include "modem/sink.hpp"
#include "modem/start.hpp"
#include "recorded.hpp"

namespace modem::test {

using namespace std::chrono_literals;

// What a modem sent to the page, in order: "data {id} {base64}", "closed {id} {error|null}",
// "note {text}".
class PageEvents {
 public:
  Sink sink() {
    return Sink{
        .data =
            [record = record_](std::uint32_t id, std::vector<std::uint8_t> kiss) {
              record->add(fmt::format("data {} {}", id, common::base64_encode(kiss)));
            },
        .closed =
            [record = record_](std::uint32_t id, std::optional<std::string> error) {
              record->add(fmt::format("closed {} {}", id, error.value_or("null")));
            },
        .note = [record = record_](std::string text) { record->add("note " + text); },
    };
  }
  std::vector<std::string> all() {
    std::lock_guard lock(record_->mutex);
    return record_->events;
  }
  std::vector<std::string> starting(std::string_view prefix) {
    std::vector<std::string> out;
    for (auto& e : all())
      if (e.starts_with(prefix)) out.push_back(e);
    return out;
  }
  // Waits (bounded) until `count` events begin with `prefix`.
  bool wait(std::string_view prefix, std::size_t count = 1, std::chrono::seconds limit = 60s) {
    std::unique_lock lock(record_->mutex);
    return record_->changed.wait_for(lock, limit, [&] {
      std::size_t n = 0;
      for (const auto& e : record_->events) n += e.starts_with(prefix);
      return n >= count;
    });
  }

 private:
  struct Record {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> events;
    void add(std::string e) {
      {
        std::lock_guard lock(mutex);
        events.push_back(std::move(e));
      }
      changed.notify_all();
    }
  };
  std::shared_ptr<Record> record_ = std::make_shared<Record>();
};

using PortLog = test_support::Recorded<std::string>;

// A serial port whose control lines work and log what happens to them (from any thread: a
// keyer unkeys when its modem ends).
class LinePort final : public serial::Port {
 public:
  explicit LinePort(std::shared_ptr<PortLog> log) : log_(std::move(log)) {}
  std::expected<void, std::string> set_rts(bool high) override {
    log_->add(high ? "RTS on" : "RTS off");
    return {};
  }
  std::expected<void, std::string> set_dtr(bool high) override {
    log_->add(high ? "DTR on" : "DTR off");
    return {};
  }

 private:
  std::shared_ptr<PortLog> log_;
};

class ModemTest : public ::testing::Test {
 protected:
  ModemTest() {
    sound->default_name = "radio";
    auto& radio = sound->add("radio", "Radio");
    radio.capture = {1, 48000, audio::SampleFormat::I16};
    radio.playback = {1, 48000, audio::SampleFormat::F32};
  }

  // Modems the test left running end with it.
  ~ModemTest() override {
    for (auto& r : registries_) stop_all(*r);
  }

  // A registry whose modems use `outside`.
  std::shared_ptr<ModemManager> registry(Outside outside) {
    return registries_.emplace_back(std::make_shared<ModemManager>(std::move(outside)));
  }

  // A registry whose modems use the fakes.
  std::shared_ptr<ModemManager> registry() {
    return registry(Outside{
        .audio = sound,
        .hid = [roots = sysfs.roots()] { return std::make_unique<SystemHid>(roots); },
        .list_ports = [this] { return ports; },
        .open_port =
            [log = port_log](const std::string& path) -> std::expected<std::unique_ptr<serial::Port>, std::string> {
          if (path.starts_with("/dev/missing"))
            return std::unexpected(std::string("No such file or directory (os error 2)"));
          log->add("open " + path);
          return std::make_unique<LinePort>(log);
        },
    });
  }

  std::expected<Started, std::string> start_with(const std::shared_ptr<ModemManager>& modems, const std::string& json) {
    auto options = read_start_options(nlohmann::json::parse(json));
    if (!options) return std::unexpected("options: " + options.error());
    return start(modems, *options, events.sink(), modems->generation());
  }

  std::shared_ptr<test_support::FakeAudioHost> sound = std::make_shared<test_support::FakeAudioHost>();
  os::linux::hid::test::FakeSysfs sysfs;
  std::expected<std::vector<serial::SerialEntry>, std::string> ports = std::vector<serial::SerialEntry>{};
  std::shared_ptr<PortLog> port_log = std::make_shared<PortLog>();
  PageEvents events;

 private:
  std::vector<std::shared_ptr<ModemManager>> registries_;
};

}  // namespace modem::test
