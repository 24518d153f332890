/*
 * Checks the steps behind falling back to another address: turning BlueZ's device properties into
 * a heard device, keeping sightings by time, and choosing which address to dial instead. Times are
 * passed in as arguments and no bus is involved, so the one-minute limit is tested without
 * waiting.
 */
#include "ble/heard.hpp"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using ble::Address;
using ble::HeardDevice;

const Address kRequested = {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
const Address kAlias = {0xA1, 0xA1, 0xA1, 0xA1, 0xA1, 0xA1};
const Address kOther = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
const Address kThird = {0x77, 0x77, 0x77, 0x77, 0x77, 0x77};

// Random by default, because a match by name needs a random address; the public rows pass false.
HeardDevice heard(Address address, std::vector<std::string> names, bool random = true) {
  return HeardDevice{std::move(names), address, random};
}

TEST(OtherAddress, PicksAKnownAddressOrTheOneRandomDeviceOfTheName) {
  struct Case {
    const char* name;
    std::vector<HeardDevice> heard;
    std::vector<Address> known;
    Address target;
    std::string wanted;
    std::optional<Address> answer;
  };
  // The known addresses are the requested one and its remembered alias. Without an alias the
  // requested one stands in both places.
  const std::vector<Address> plain = {kRequested, kRequested};
  const std::vector<Address> aliased = {kRequested, kAlias};
  // A row reads best kept together, as the table's columns.
  // clang-format off
  const Case cases[] = {
      {"one random device of the name", {heard(kOther, {"Tracker"})}, plain, kRequested, "Tracker", kOther},
      {"its name in second place", {heard(kOther, {"Car", "Tracker"})}, plain, kRequested, "Tracker", kOther},
      {"two of the name", {heard(kOther, {"Tracker"}), heard(kThird, {"Tracker"})}, plain, kRequested, "Tracker",
       std::nullopt},
      {"a public address", {heard(kOther, {"Tracker"}, false)}, plain, kRequested, "Tracker", std::nullopt},
      {"the name compared exactly", {heard(kOther, {"tracker"})}, plain, kRequested, "Tracker", std::nullopt},
      {"no name", {heard(kOther, {"Tracker"})}, plain, kRequested, "", std::nullopt},
      {"a device without names", {heard(kOther, {})}, plain, kRequested, "Tracker", std::nullopt},
      {"the dialled device is itself in range", {heard(kRequested, {"Tracker"}), heard(kOther, {"Tracker"})}, plain,
       kRequested, "Tracker", std::nullopt},
      {"the requested address heard while dialling the alias, even without a name",
       {heard(kOther, {"Tracker"}), heard(kRequested, {}, false)}, aliased, kAlias, "", kRequested},
      {"the requested address before a name match", {heard(kOther, {"Tracker"}), heard(kRequested, {"Tracker"})},
       aliased, kAlias, "Tracker", kRequested},
      {"the alias heard while dialling the requested address", {heard(kAlias, {"Tracker"})}, aliased, kRequested,
       "Tracker", kAlias},
  };
  // clang-format on
  for (const auto& c : cases) {
    // In the aliased rows with target kAlias, kRequested is heard, known and not the target, so it
    // wins over kOther's matching name. When the target itself is heard, as in the row with the
    // dialled device in range, there is no other address to give.
    EXPECT_EQ(ble::other_address(c.heard, c.known, c.target, c.wanted), c.answer) << c.name;
  }
}

TEST(HeardTable, ForgetsAfterAMinuteAndFiltersByTime) {
  const ble::Clock::time_point start{ble::Clock::duration(5'000'000'000)};
  ble::HeardTable table;
  table.put(heard(kOther, {"Tracker"}), start, 60s);
  table.put(heard(kThird, {"Other"}), start + 10s, 60s);
  // kOther was heard at start, before the cut-off at 5 s, and is left out; kThird at 10 s remains.
  ASSERT_EQ(table.since(start + 5s).size(), 1u);
  EXPECT_EQ(table.since(start + 5s)[0].address, kThird);
  // Heard again: replaced, with the new time.
  table.put(heard(kOther, {"Tracker 2"}), start + 20s, 60s);
  ASSERT_EQ(table.since(start + 5s).size(), 2u);
  // A sighting 60 s after the last hearing of kThird forgets it, even for an old `since`.
  table.put(heard(kRequested, {}), start + 70s, 60s);
  // At 70 s kThird's sighting at 10 s is exactly 60 s old and gone, so an age equal to the limit
  // counts as expired. kOther, renewed at 20 s, is 50 s old and stays. Sorting keeps the check
  // independent of the table's order.
  std::vector<Address> left;
  for (const auto& device : table.since(start)) left.push_back(device.address);
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<Address>{kOther, kRequested}));
}

TEST(HeardDevice, NamesAreTheAliasThenADifferentName) {
  struct Case {
    std::optional<std::string> alias, name;
    std::vector<std::string> names;
  };
  // An alias equal to the name is listed once, and a device with neither gets an empty list, which
  // the first test shows matching no wanted name.
  const Case cases[] = {
      {"Car", "Tracker", {"Car", "Tracker"}},
      {"Tracker", "Tracker", {"Tracker"}},
      {std::nullopt, "Tracker", {"Tracker"}},
      {std::nullopt, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    ble::bluez::DeviceProperties device;
    device.alias = c.alias;
    device.name = c.name;
    device.address_type = ble::bluez::AddressType::Random;
    auto result = ble::heard_of(device);
    EXPECT_EQ(result.names, c.names);
    EXPECT_TRUE(result.random);
  }
}

}  // namespace
