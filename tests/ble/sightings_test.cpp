/*
 * Checks how device reports are held back and how a sighting is built from BlueZ's properties,
 * without a bus or a real clock. ReportTable has two ways out: offer() returns a sighting that may
 * go out now and otherwise keeps a change for later, and due(), called on a tick, returns the kept
 * ones whose interval has passed. The tests pass the time in with each call, so they can step
 * through seconds without sleeping. clear() forgets what was sent, as a new scan needs.
 */
#include "ble/sightings.hpp"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using ble::Clock;
using ble::ReportTable;
using ble::Sighting;

const Clock::time_point kStart{Clock::duration(1'000'000'000)};

// Name and service stay fixed, so two of these sightings differ exactly when their signal
// strengths do.
Sighting with_rssi(std::int16_t rssi) { return Sighting{"TNC", {"6e400001-b5a3-f393-e0a9-e50e24dcca9e"}, rssi}; }

// The event loop's calls on a device whose signal strength changes every 100 ms for 5 s, with
// its 500 ms tick running beside them.
TEST(ReportTable, ASignalChangingEvery100MsIsReportedAtMostOnceASecondWithItsLatestValue) {
  ReportTable table(1s);
  struct Sent {
    Clock::duration at;
    std::int16_t rssi;
  };
  std::vector<Sent> sent;
  std::int16_t latest = 0;
  for (auto t = 0ms; t <= 7000ms; t += 10ms) {
    // Offers come at 0, 100, up to 4900 ms, and the strength falls by one each time, from -40 to
    // -89. The last change is therefore one that a later tick has to deliver.
    if (t % 100ms == 0ms && t < 5000ms) {
      latest = static_cast<std::int16_t>(-40 - t / 100ms);
      if (auto now = table.offer("AA:BB:CC:DD:EE:FF", with_rssi(latest), kStart + t)) sent.push_back({t, now->rssi});
    }
    // Ticks fall at 50, 550, 1050 ms and so on, off the 100 ms grid, so a tick and an offer do not
    // share an instant.
    if (t % 500ms == 50ms) {
      for (const auto& [id, sighting] : table.due(kStart + t)) sent.push_back({t, sighting.rssi});
    }
    // What goes out is always the latest state at the time it goes out.
    if (!sent.empty() && sent.back().at == t) {
      EXPECT_EQ(sent.back().rssi, latest) << "at " << t.count() << " ms";
    }
  }
  ASSERT_GE(sent.size(), 4u);
  for (std::size_t i = 1; i < sent.size(); ++i) EXPECT_GE(sent[i].at - sent[i - 1].at, 1s);
  // The last change is not lost: it goes out within a tick once its interval has passed.
  EXPECT_EQ(sent.back().rssi, latest);
  // The bound is the end of the changes plus one interval plus one tick: 5000 + 1000 + 500 = 6500
  // ms, inside the 7000 ms the loop runs.
  EXPECT_LE(sent.back().at, 5000ms + 1000ms + 500ms);
}

TEST(ReportTable, SendsChangesOnlyAndForgetsWhatANewScanClears) {
  struct Step {
    Clock::duration at;
    std::optional<std::int16_t> offer;  // else a tick
    std::vector<std::int16_t> sends;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // An empty second field means no offer, so that step is a tick. In the fourth row -50 goes out
  // at 0 ms, -60 and then -70 are held, and the tick at 1100 ms sends -70 alone. In the last row
  // the return to -50 equals what was sent, so nothing is left to send, not even at 5000 ms.
  const Case cases[] = {
      {"the same sighting again is never repeated", {{0ms, -50, {-50}}, {1500ms, -50, {}}, {3000ms, {}, {}}}},
      {"a change after the interval goes out at once", {{0ms, -50, {-50}}, {1000ms, -60, {-60}}}},
      {"a change inside the interval waits for the tick",
       {{0ms, -50, {-50}}, {300ms, -60, {}}, {600ms, {}, {}}, {1100ms, {}, {-60}}}},
      {"only the latest held change goes out",
       {{0ms, -50, {-50}}, {300ms, -60, {}}, {600ms, -70, {}}, {1100ms, {}, {-70}}}},
      {"a return to what was sent drops the held change",
       {{0ms, -50, {-50}}, {300ms, -60, {}}, {600ms, -50, {}}, {1100ms, {}, {}}, {5000ms, {}, {}}}},
  };
  for (const auto& c : cases) {
    ReportTable table(1s);
    for (const auto& step : c.steps) {
      std::vector<std::int16_t> sends;
      if (step.offer) {
        if (auto sent = table.offer("11:22:33:44:55:66", with_rssi(*step.offer), kStart + step.at)) {
          sends.push_back(sent->rssi);
        }
      } else {
        for (const auto& [id, sighting] : table.due(kStart + step.at)) sends.push_back(sighting.rssi);
      }
      EXPECT_EQ(sends, step.sends) << c.name << ", at "
                                   << std::chrono::duration_cast<std::chrono::milliseconds>(step.at).count() << " ms";
    }
  }
}

TEST(ReportTable, ANewScanReportsEveryDeviceAgainAndTicksSendInIdOrder) {
  ReportTable table(1s);
  for (const char* id : {"CC:00:00:00:00:01", "AA:00:00:00:00:01", "BB:00:00:00:00:01"}) {
    ASSERT_TRUE(table.offer(id, with_rssi(-50), kStart));
    // Held, being inside the interval, so that each of the three devices has a change waiting for
    // the tick.
    EXPECT_FALSE(table.offer(id, with_rssi(-61), kStart + 100ms));
  }
  std::vector<std::string> order;
  // Exactly one interval after the first report already counts as due. The ids went in as CC, AA,
  // BB and must come out sorted.
  for (const auto& [id, sighting] : table.due(kStart + 1s)) order.push_back(id);
  EXPECT_EQ(order, (std::vector<std::string>{"AA:00:00:00:00:01", "BB:00:00:00:00:01", "CC:00:00:00:00:01"}));
  EXPECT_FALSE(table.offer("AA:00:00:00:00:01", with_rssi(-61), kStart + 1100ms));
  table.clear();
  // The same sighting was refused 100 ms earlier, and the interval since the last report is still
  // running. It goes out now because clear() dropped both the sent value and its time.
  EXPECT_TRUE(table.offer("AA:00:00:00:00:01", with_rssi(-61), kStart + 1200ms));
}

TEST(Sighting, TakesTheAliasThenTheNameAndSortsTheServices) {
  struct Case {
    std::optional<std::string> alias, name;
    std::vector<std::string> uuids;
    std::optional<std::int16_t> rssi;
    Sighting expected;
  };
  const std::string heart = "0000180d-0000-1000-8000-00805f9b34fb";
  const std::string uart = "6e400001-b5a3-f393-e0a9-e50e24dcca9e";
  // The UUIDs are put in lower case, sorted and freed of duplicates. A missing signal strength
  // becomes 0, and with neither alias nor name the name is empty.
  const Case cases[] = {
      {"Mobilinkd", "TNC4", {uart, heart, uart}, -70, {"Mobilinkd", {heart, uart}, -70}},
      {std::nullopt, "TNC4", {"6E400001-B5A3-F393-E0A9-E50E24DCCA9E", heart}, std::nullopt, {"TNC4", {heart, uart}, 0}},
      {std::nullopt, std::nullopt, {}, -90, {"", {}, -90}},
  };
  for (const auto& c : cases) {
    ble::bluez::DeviceProperties device;
    device.alias = c.alias;
    device.name = c.name;
    device.uuids = c.uuids;
    device.rssi = c.rssi;
    EXPECT_EQ(ble::sighting_of(device), c.expected) << c.expected.name;
  }
}

}  // namespace
