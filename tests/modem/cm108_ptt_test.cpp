// CM108 keying: the exact report bytes on a file standing in for the hidraw node, open
// failures, and a card that stops taking reports: looked for again, found again only if it is
// the same card, the keyer's unkey attempts noted.

#include "modem/cm108_ptt.hpp"

#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "afsk_modem/keyer.hpp"
#include "../os/linux/fake_sysfs.hpp"

namespace modem {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The node is an ordinary file here, so it keeps the reports written to it one after another, and
// reading it whole gives both their bytes and their order.
Bytes file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The sink keeps a pointer to this object, so a Notes has to outlive the keying object it is
// handed to. The tests declare it first for that reason.
struct Notes {
  std::vector<std::string> texts;
  afsk_modem::Note sink() {
    return [this](std::string t) { texts.push_back(std::move(t)); };
  }
};

TEST(Cm108Ptt, WritesExactReportsToTheNode) {
  for (std::uint8_t pin : {1, 3, 4}) {
    // A new tree for each pin starts with an empty node, so the bytes compared below come from one
    // pin only.
    os::linux::hid::test::FakeSysfs sys;
    const auto usb = sys.usb("1-1", "USB Audio Device");
    sys.hidraw("hidraw0", usb, "HID_ID=0003:00000D8C:0000013C\n");
    SystemHid host(sys.roots());
    auto devices = host.list();
    ASSERT_TRUE(devices && devices->size() == 1);
    auto output = host.open(devices->front());
    ASSERT_TRUE(output);
    Notes notes;
    {
      // The output is already open when it is handed over. The second host is what the object
      // would use to look for the card again if a write failed.
      Cm108Ptt ptt(devices->front(), {}, {}, std::make_unique<SystemHid>(sys.roots()), notes.sink(), std::move(*output), pin);
      ASSERT_TRUE(ptt.key(true));
      ASSERT_TRUE(ptt.key(false));
      // Left keyed on purpose, so that the unkey made by dropping the object shows up as a fourth
      // report.
      ASSERT_TRUE(ptt.key(true));
    }  // dropping it unkeys
    // Pins count from 1 and bits from 0: pin 1 gives 0x01, pin 3 gives 0x04 and pin 4 gives 0x08.
    const std::uint8_t m = static_cast<std::uint8_t>(1u << (pin - 1));
    // Four reports of five bytes: a leading zero, then the four-byte report with the pin's level
    // in its second byte and the pin's mask in its third. For pin 3, keying is 0 0 4 4 0 and
    // unkeying 0 0 0 4 0. The mask stays set when unkeying, or the low level would not be applied
    // to the pin.
    EXPECT_EQ(file_bytes(sys.dev("hidraw0")), (Bytes{0, 0, m, m, 0, 0, 0, 0, m, 0, 0, 0, m, m, 0, 0, 0, 0, m, 0}))
        << "pin " << int(pin);
    EXPECT_TRUE(notes.texts.empty());
  }
}

TEST(Cm108Ptt, OpenFailures) {
  os::linux::hid::test::FakeSysfs sys;
  const auto usb = sys.usb("1-1", "USB Audio Device");
  // The final false leaves the card listed but its node missing, so it is found, marked as not
  // accessible, and fails to open with error 2.
  sys.hidraw("hidraw0", usb, "HID_ID=0003:00000D8C:0000013C\n", false);
  SystemHid host(sys.roots());
  const auto device = host.list().value().at(0);
  EXPECT_FALSE(device.accessible);
  auto opened = host.open(device);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message(device),
            "could not open USB Audio Device (0d8c:013c) to key the transmitter: " + device.path +
                ": No such file or directory (os error 2)");
  // Built by hand, since no open here is refused for lack of permission. The detail text is
  // expected inside the message's parentheses.
  const OpenError denied{OpenError::Kind::Denied, "/dev/hidraw0 is root's alone"};
  EXPECT_EQ(denied.message(device),
            "this computer does not let Pellucor use USB Audio Device (0d8c:013c) to key the transmitter (/dev/hidraw0 is "
            "root's alone). Linux lets only root use it until a udev rule allows it. The .deb and .rpm packages put the "
            "rule in place, so after installing one unplug the interface and plug it back in. For the AppImage, the user "
            "guide's \"CM108 on Linux\" section has the rule and the two commands that put it in place.");
}

TEST(Cm108Ptt, OpeningForKeying) {
  os::linux::hid::test::FakeSysfs sys;
  const auto usb = sys.usb("1-1", "USB Audio Device");
  sys.hidraw("hidraw0", usb, "HID_ID=0003:00000D8C:0000013C\n");
  const std::string node = sys.dev("hidraw0").string();
  // Pins 0 and 7 are outside the usable range and fall back to GPIO3, mask 0x04. Pins 1 and 4, the
  // ends of the range, are kept.
  struct Case {
    std::uint8_t pin;
    std::uint8_t mask;
  } cases[] = {{0, 0x04}, {7, 0x04}, {1, 0x01}, {4, 0x08}};
  for (const auto& c : cases) {
    Notes notes;
    // An empty request accepts the card that is plugged in, without naming it.
    auto opened = open_cm108_ptt({}, {}, c.pin, std::make_unique<SystemHid>(sys.roots()), notes.sink());
    ASSERT_TRUE(opened) << opened.error();
    // Worked out from the expected mask and not from the pin asked for, so the texts below must
    // name the pin really used after the fallback.
    const int gpio = c.mask == 0x01 ? 1 : c.mask == 0x08 ? 4 : 3;
    EXPECT_EQ(opened->description, "CM108 GPIO" + std::to_string(gpio) + " on USB Audio Device (0d8c:013c)");
    EXPECT_EQ(notes.texts, std::vector<std::string>{"PTT: opened USB Audio Device (0d8c:013c) at " + node + ", keying on GPIO" +
                                                    std::to_string(gpio) + ", pin low"});
    // Opening writes one unkey report before anyone calls key(), so a transmitter that was left
    // keyed is released.
    EXPECT_EQ(file_bytes(node), (Bytes{0, 0, 0, c.mask, 0})) << "unkeyed at once";
    opened->ptt.reset();
    EXPECT_EQ(file_bytes(node), (Bytes{0, 0, 0, c.mask, 0, 0, 0, 0, c.mask, 0})) << "and unkeyed when let go";
    // The cases share one node, so it is emptied to keep this case's ten bytes out of the next
    // comparison.
    std::filesystem::resize_file(node, 0);
  }

  Notes notes;
  // The request names a product that is not there, while another CM108 card is. The other card
  // must not be used in its place.
  auto none = open_cm108_ptt({"", "", 0x0D8C, 0x0012}, {}, 3, std::make_unique<SystemHid>(sys.roots()), notes.sink());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "the CM108 device chosen to key the transmitter (0d8c:0012) is not plugged in");
  EXPECT_EQ(notes.texts, std::vector<std::string>{"PTT: " + none.error()});

  // Only the node goes; the card is still listed. The failure therefore comes from opening it and
  // not from finding it.
  std::filesystem::remove(node);
  notes.texts.clear();
  auto unopened = open_cm108_ptt({}, {}, 3, std::make_unique<SystemHid>(sys.roots()), notes.sink());
  ASSERT_FALSE(unopened);
  EXPECT_EQ(unopened.error(), "could not open USB Audio Device (0d8c:013c) to key the transmitter: " + node +
                                  ": No such file or directory (os error 2)");
  EXPECT_EQ(notes.texts, std::vector<std::string>{"PTT: " + unopened.error()});
}

// The machine as a fake host sees it: what is plugged in and what each node was sent.
struct Machine {
  // The outputs and hosts below refer to this object and look at it on each call, so a test
  // unplugs or moves a card by assigning to plugged. It must outlive them.
  std::vector<HidDevice> plugged;
  std::map<std::string, std::vector<std::array<std::uint8_t, 4>>> sent;
  bool plugged_in(const std::string& path) const {
    return std::any_of(plugged.begin(), plugged.end(), [&](const HidDevice& d) { return d.path == path; });
  }
};

class MachineOutput final : public HidOutput {
 public:
  MachineOutput(Machine& m, std::string path) : machine_(m), path_(std::move(path)) {}
  std::expected<void, std::string> write(const std::array<std::uint8_t, 4>& report) override {
    // Checked at each write and not just on opening, so an output that is already open starts to
    // fail once its card is pulled, as a real node does.
    if (!machine_.plugged_in(path_)) return std::unexpected(std::string("No such device (os error 19)"));
    machine_.sent[path_].push_back(report);
    return {};
  }

 private:
  Machine& machine_;
  std::string path_;
};

class MachineHost final : public HidHost {
 public:
  explicit MachineHost(Machine& m) : machine_(m) {}
  std::expected<std::unique_ptr<HidOutput>, OpenError> open(const HidDevice& d) override {
    // A path that is no longer plugged in cannot be opened, so finding the card again needs its
    // present path.
    if (!machine_.plugged_in(d.path)) return std::unexpected(OpenError{OpenError::Kind::Failed, d.path + ": gone"});
    return std::make_unique<MachineOutput>(machine_, d.path);
  }
  std::expected<std::vector<HidDevice>, std::string> list() override { return machine_.plugged; }

 private:
  Machine& machine_;
};

// Cards made here have the same ids and name. Only the node path and the sound card differ, so
// nothing but those can tell two of them apart.
HidDevice card(std::string path, std::string sound_card) {
  HidDevice d;
  d.path = std::move(path);
  d.vendor_id = 0x0D8C;
  d.product_id = 0x013C;
  d.name = "USB Audio Device";
  d.sound_card = std::move(sound_card);
  return d;
}

TEST(Cm108Ptt, LostFoundAgainAndNeverAnotherCard) {
  const HidDevice ours = card("/dev/hidraw2", "Device");
  const HidDevice theirs = card("/dev/hidraw3", "Device_1");
  Machine machine{{ours, theirs}, {}};
  Notes notes;
  // Keying starts on an output that is already open, on GPIO3, so the mask expected in the reports
  // is 0x04.
  Cm108Ptt ptt(ours, {}, {}, std::make_unique<MachineHost>(machine), notes.sink(),
               std::make_unique<MachineOutput>(machine, ours.path), 3);
  ASSERT_TRUE(ptt.key(true));

  // Unplugged while keyed: the first unkey notes the loss, the next ones look again silently.
  machine.plugged = {theirs};
  const std::string missing = "the CM108 device chosen to key the transmitter (USB Audio Device (0d8c:013c)) is not plugged in";
  // The first call fails to write, notes that, looks for the card and notes that it is lost. The
  // other two look again and return the same error without a note, so three calls leave two notes.
  for (int i = 0; i < 3; ++i) {
    auto r = ptt.key(false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), missing);
  }
  EXPECT_TRUE(ptt.lost());
  EXPECT_EQ(notes.texts, (std::vector<std::string>{
                             "PTT: USB Audio Device (0d8c:013c) stopped taking reports (No such device (os error 19)); looking for it again",
                             "PTT: device lost: " + missing}));
  // The other card has the same ids and name and is plugged in all along. Only its sound card,
  // "Device_1", keeps it from being taken for the lost one.
  EXPECT_TRUE(machine.sent[theirs.path].empty()) << "the other radio's card was never keyed";

  // Back, at another node: found by its sound card.
  notes.texts.clear();
  // The node number has changed and the sound card has not, so a search by the old path would fail
  // here.
  const HidDevice back = card("/dev/hidraw5", "Device");
  machine.plugged = {theirs, back};
  // One call both finds the card and sends the unkey to it. The caller does not have to try again
  // after the card returns.
  ASSERT_TRUE(ptt.key(false));
  EXPECT_FALSE(ptt.lost());
  EXPECT_EQ(ptt.device().path, back.path);
  EXPECT_EQ(notes.texts, std::vector<std::string>{"PTT: USB Audio Device (0d8c:013c) found again at /dev/hidraw5"});
  // Exactly one report reaches the new node, with the level byte 0. The keying from before the
  // loss is not repeated on it.
  EXPECT_EQ(machine.sent[back.path], (std::vector<std::array<std::uint8_t, 4>>{{0x00, 0x00, 0x04, 0x00}}));
  EXPECT_TRUE(machine.sent[theirs.path].empty());
}

TEST(Cm108Ptt, KeyerNotesEveryFailedUnkeyAttempt) {
  const HidDevice ours = card("/dev/hidraw2", "Device");
  Machine machine{{ours}, {}};
  Notes notes;
  // Declared outside the block together with the notes, since the sink refers to both and the
  // keyer may call it until it is dropped.
  std::mutex mutex;
  auto sink = [&](std::string t) {
    std::lock_guard lock(mutex);
    notes.texts.push_back(std::move(t));
  };
  {
    // The keying object and the keyer write to the same sink, so the list also shows the order in
    // which their notes came.
    afsk_modem::Keyer keyer(std::make_unique<Cm108Ptt>(ours, cm108::Request{}, cm108::SoundHint{},
                                                       std::make_unique<MachineHost>(machine), sink,
                                                       std::make_unique<MachineOutput>(machine, ours.path), 3),
                            sink);
    ASSERT_TRUE(keyer.key_for(true, std::chrono::seconds(15)));
    machine.plugged.clear();
    // A single request to unkey makes three attempts before it gives up. The caller gets the short
    // error, and the cause of each attempt goes to the notes.
    auto unkeyed = keyer.key_for(false, {});
    ASSERT_FALSE(unkeyed);
    EXPECT_EQ(unkeyed.error(), "could not unkey the transmitter");
    // Declared after the keyer, so it is released before the keyer is dropped, and a note made
    // while dropping can still take the mutex.
    std::lock_guard lock(mutex);
    const std::string missing = "the CM108 device chosen to key the transmitter (USB Audio Device (0d8c:013c)) is not plugged in";
    // Five notes: two from the card's first failed write, then one for each attempt. The second
    // and third attempts add only the keyer's own note, because the card is already known to be
    // lost.
    EXPECT_EQ(notes.texts,
              (std::vector<std::string>{
                  "PTT: USB Audio Device (0d8c:013c) stopped taking reports (No such device (os error 19)); looking for it again",
                  "PTT: device lost: " + missing, "could not unkey the transmitter (attempt 1 of 3): " + missing,
                  "could not unkey the transmitter (attempt 2 of 3): " + missing,
                  "could not unkey the transmitter (attempt 3 of 3): " + missing}));
  }
}

}  // namespace
}  // namespace modem
