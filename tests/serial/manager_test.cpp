/*
 * Checks how port names sort and how links are let go, with fake ports in place of devices. Links
 * are built by hand and either added to a manager, which close_all then empties, or passed
 * straight to let_go_by with a short deadline. Each fake port counts how often RTS is lowered in a
 * counter shared with the test, so the count can still be read once the port is gone.
 */
#include "serial/manager.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace serial {
namespace {

class FakePort final : public DataPort {
 public:
  explicit FakePort(std::shared_ptr<std::atomic<int>> lowered) : lowered_(std::move(lowered)) {}
  std::expected<void, std::string> set_rts(bool high) override {
    if (!high) ++*lowered_;
    return {};
  }
  std::expected<std::size_t, IoError> read(std::span<std::uint8_t>) override { return 0; }
  std::expected<std::size_t, IoError> write(std::span<const std::uint8_t> bytes) override { return bytes.size(); }
  std::expected<std::unique_ptr<DataPort>, std::string> duplicate() const override {
    return std::make_unique<FakePort>(lowered_);
  }

 private:
  std::shared_ptr<std::atomic<int>> lowered_;
};

std::shared_ptr<Link> link_to(const std::string& path, std::shared_ptr<std::atomic<int>> lowered) {
  auto link = std::make_shared<Link>();
  link->path = path;
  link->port = std::make_unique<FakePort>(std::move(lowered));
  return link;
}

TEST(SerialPorts, SortKeyPutsNumbersInOrder) {
  // Case is ignored, so ttyusb3 falls between ttyUSB2 and ttyUSB10, and a name without a number is
  // sorted as well.
  std::vector<std::string> names = {"/dev/ttyUSB10", "/dev/ttyACM0", "/dev/ttyUSB2",
                                    "/dev/rfcomm0",  "/dev/ttyusb3", "/dev/ttyS"};
  std::sort(names.begin(), names.end(), [](auto& a, auto& b) { return port_sort_key(a) < port_sort_key(b); });
  EXPECT_EQ(names, (std::vector<std::string>{"/dev/rfcomm0", "/dev/ttyACM0", "/dev/ttyS", "/dev/ttyUSB2",
                                             "/dev/ttyusb3", "/dev/ttyUSB10"}));
}

TEST(SerialPorts, PageLoadLetsPortsGoInOrderAndLowersRts) {
  SerialManager manager;
  auto lowered = std::make_shared<std::atomic<int>>(0);
  // Added in the reverse of the expected order, so the result's order comes from sorting and not
  // from the ids.
  manager.add(0, 1, link_to("/dev/ttyUSB10", lowered));
  manager.add(0, 2, link_to("/dev/ttyUSB2", lowered));
  auto result = close_all(manager);
  ASSERT_EQ(result.size(), 2u);
  EXPECT_EQ(result[0].path, "/dev/ttyUSB2");
  EXPECT_EQ(result[1].path, "/dev/ttyUSB10");
  EXPECT_TRUE(result[0].released && result[1].released);
  EXPECT_EQ(*lowered, 2);
  EXPECT_EQ(manager.generation(), 1u);
  EXPECT_EQ(manager.get(1).error(), "serial link 1 is not open");
  EXPECT_FALSE(manager.get(2));
}

TEST(SerialPorts, APortInUsePastTheDeadlineIsNotReleasedButStillGetsRtsLowered) {
  auto lowered = std::make_shared<std::atomic<int>>(0);
  auto link = link_to("/dev/ttyUSB0", lowered);
  std::unique_lock busy(link->port_mutex);  // a write holding the port
  auto result = let_go_by(link, std::chrono::steady_clock::now() + std::chrono::milliseconds(30));
  EXPECT_FALSE(result.released);
  EXPECT_EQ(*lowered, 0);
  busy.unlock();
  // RTS is lowered in the background once the mutex is free, so this polls for up to two seconds
  // (400 times 5 ms).
  for (int i = 0; i < 400 && *lowered == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(*lowered, 1);
}

TEST(SerialPorts, ALinkStillHeldElsewhereIsNotReleased) {
  auto lowered = std::make_shared<std::atomic<int>>(0);
  auto link = link_to("/dev/ttyUSB0", lowered);
  auto reader = link;  // the reader thread still holds it
  // The link is moved in, so `reader` is the only other holder. The port itself is free, so RTS is
  // lowered before the call returns.
  auto result = let_go_by(std::move(link), std::chrono::steady_clock::now() + std::chrono::milliseconds(30));
  EXPECT_FALSE(result.released);
  EXPECT_EQ(*lowered, 1);
}

}  // namespace
}  // namespace serial
