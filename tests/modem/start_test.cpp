// Starting a modem on fake sound devices, keying devices and serial ports: the options and
// what they choose, the answer and the note, ids, keying first, and a page load during a start.

#include "modem/start.hpp"

#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

#include "modem/commands.hpp"
#include "modem_fixture.hpp"

namespace modem::test {
namespace {

// Adds nothing to ModemTest but the suite name. The fakes used below (sysfs, ports, sound, events,
// port_log) are its members, and each test gets a new fixture and makes its own registry, so ids
// start at 1 in each.
class Start : public ModemTest {};

TEST_F(Start, OptionsChooseModeBankAmplitudeAndKeying) {
  // The sound card's hidraw node and the serial port exist so that the last two cases can really
  // be keyed by them.
  auto usb = sysfs.usb("1-1", "USB Audio Device");
  sysfs.hidraw("hidraw0", usb, "HID_ID=0003:00000D8C:0000013C\nHID_NAME=C-Media USB Audio Device\n");
  ports = std::vector<serial::SerialEntry>{{.port = "/dev/ttyUSB0", .kind = "usb"}};
  // A mode has to match exactly: "HF300" and "hf300 " both fall back to vhf1200. The amplitude is
  // held to 0..1, so 1.5 gives 1.0 and -0.2 gives 0.0, while null counts as not given and leaves
  // 0.6. Maximum effort keeps the mode and raises the counts, for vhf1200 from 2 front ends and 12
  // decoders to 6 and 138. With both ptt and cm108 present, cm108 wins, even as an empty object.
  struct Case {
    std::string options;
    std::string mode;
    std::size_t front_ends, decoders;
    double amplitude;
    std::string ptt_kind;
  } cases[] = {
      {R"({})", "vhf1200", 2, 12, 0.6, "vox"},
      {R"({"modemMode": "HF300"})", "vhf1200", 2, 12, 0.6, "vox"},
      {R"({"modemMode": "hf300 "})", "vhf1200", 2, 12, 0.6, "vox"},
      {R"({"modemMode": "hf300"})", "hf300", 1, 5, 0.6, "vox"},
      {R"({"maximumEffort": true})", "vhf1200", 6, 138, 0.6, "vox"},
      {R"({"modemMode": "hf300", "maximumEffort": true})", "hf300", 2, 54, 0.6, "vox"},
      {R"({"txAmplitude": 1.5})", "vhf1200", 2, 12, 1.0, "vox"},
      {R"({"txAmplitude": -0.2})", "vhf1200", 2, 12, 0.0, "vox"},
      {R"({"txAmplitude": null})", "vhf1200", 2, 12, 0.6, "vox"},
      {R"({"txAmplitude": 1})", "vhf1200", 2, 12, 1.0, "vox"},
      {R"({"ptt": {"port": "/dev/ttyUSB0", "line": "dtr"}})", "vhf1200", 2, 12, 0.6, "serial"},
      {R"({"ptt": {"port": "/dev/ttyUSB0", "line": "rts"}, "cm108": {}})", "vhf1200", 2, 12, 0.6, "cm108"},
  };
  auto modems = registry();
  for (const auto& c : cases) {
    auto started = start_with(modems, c.options);
    ASSERT_TRUE(started) << c.options << ": " << started.error();
    EXPECT_EQ(started->modem_mode, c.mode) << c.options;
    EXPECT_EQ(started->front_ends, c.front_ends) << c.options;
    EXPECT_EQ(started->decoders, c.decoders) << c.options;
    EXPECT_EQ(started->ptt_kind, c.ptt_kind) << c.options;
    // The answer does not carry the amplitude, so it is read from the running TNC's record.
    auto tnc = modems->tnc(started->id);
    ASSERT_TRUE(tnc);
    EXPECT_EQ((*tnc)->record()->tx_amplitude, c.amplitude) << c.options;
    // Stopped before the next case, so no two modems of this table run at the same time.
    stop(*modems, started->id);
  }
}

TEST_F(Start, AnswerAndNoteDescribeTheModem) {
  auto modems = registry();
  auto started = start_with(modems, R"({"fx25CheckBytes": 32})");
  ASSERT_TRUE(started) << started.error();
  // The text is compared whole, so key order counts as well. With no keying option "ptt" is null
  // and "pttKind" is "vox". The buffers are in frames here and in milliseconds in the note below:
  // 1200 / 48000 Hz = 25 ms.
  EXPECT_EQ(to_json(*started).dump(),
            R"({"id":1,"inputName":"Radio","inputRate":48000,"inputChannels":1,"inputBuffer":1200,)"
            R"("outputName":"Radio","outputRate":48000,"outputChannels":1,"outputBuffer":1200,"frontEnds":2,)"
            R"("decoders":12,"modemMode":"vhf1200","fx25CheckBytes":32,"ptt":null,"pttKind":"vox"})");
  EXPECT_EQ(events.starting("note"),
            (std::vector<std::string>{
                "note modem started (vhf1200): listening on \"Radio\" (48000 Hz, 1 ch, 25 ms buffers), transmitting on "
                "\"Radio\" (48000 Hz, 1 ch, 25 ms buffers), 2 front ends and 12 decoders, sends FX.25 with 32 check "
                "bytes, keyed by VOX"}));
  // The options set none of these four, so the record shows the values a modem starts with.
  auto record = (*modems->tnc(1))->record();
  EXPECT_EQ(
      std::tuple(record->params.tx_delay, record->params.tx_tail, record->params.persistence, record->params.slot_time),
      std::tuple(50u, 3u, 63u, 10u));
}

TEST_F(Start, ACm108PinOutsideOneToFourKeysGpio3) {
  auto usb = sysfs.usb("1-1", "USB Audio Device");
  sysfs.hidraw("hidraw0", usb, "HID_ID=0003:00000D8C:0000013C\nHID_NAME=C-Media USB Audio Device\n");
  auto modems = registry();
  // The ptt object names no port, yet the start succeeds, because cm108 is taken before it.
  auto started = start_with(modems, R"({"cm108": {"pin": 7}, "ptt": {"line": "rts"}})");
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE(started->ptt);
  EXPECT_TRUE(started->ptt->starts_with("CM108 GPIO3 on ")) << *started->ptt;
  // The fake node is an ordinary file, so the report written to it can be read back.
  std::ifstream node(sysfs.dev("hidraw0"), std::ios::binary);
  const std::vector<std::uint8_t> wire((std::istreambuf_iterator<char>(node)), {});
  // 0x04 is 1 << (3 - 1), the mask bit of GPIO3. The byte before it holds the pin levels, and its
  // 0 is the "pin low" of the note: the transmitter is left unkeyed by the start.
  EXPECT_EQ(wire, (std::vector<std::uint8_t>{0x00, 0x00, 0x00, 0x04, 0x00}));
  const auto notes = events.starting("note PTT: opened ");
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_TRUE(notes[0].ends_with(", keying on GPIO3, pin low")) << notes[0];
}

TEST_F(Start, TheSerialPortToKeyWith) {
  // The first two share their USB ids, as two adapters of one model do, so the ids alone cannot
  // tell them apart. The JSON below has the same ids in decimal: 1027 is 0x0403 and 24577 is
  // 0x6001.
  const serial::SerialEntry first{.port = "/dev/ttyUSB0", .kind = "usb", .vendor_id = 0x0403, .product_id = 0x6001};
  const serial::SerialEntry second{.port = "/dev/ttyUSB1", .kind = "usb", .vendor_id = 0x0403, .product_id = 0x6001};
  const serial::SerialEntry other{.port = "/dev/ttyACM0", .kind = "usb", .vendor_id = 0x2341, .product_id = 0x0043};
  ports = std::vector<serial::SerialEntry>{first, second, other};
  // With both ids given, a port that has them is wanted: the named one if it matches, otherwise
  // the first that does. So /dev/ttyACM0, which has other ids, gives way to /dev/ttyUSB0. If no
  // port matches, the start fails even though the named port exists. With an id missing or zero
  // the name is taken as it stands, listed or not, as /dev/ttyS9 shows; an empty or null name is
  // then an error.
  struct Case {
    std::string ptt;
    std::string keyed_or_error;
  } cases[] = {
      {R"({"vendorId": 1027, "productId": 24577, "port": "/dev/ttyUSB1", "line": "rts"})", "RTS on /dev/ttyUSB1"},
      {R"({"vendorId": 1027, "productId": 24577, "port": "", "line": "rts"})", "RTS on /dev/ttyUSB0"},
      {R"({"vendorId": 1027, "productId": 24577, "port": "/dev/ttyACM0", "line": "dtr"})", "DTR on /dev/ttyUSB0"},
      {R"({"vendorId": 1027, "port": "/dev/ttyS9", "line": "rts"})", "RTS on /dev/ttyS9"},
      {R"({"vendorId": 0, "productId": 0, "port": "/dev/ttyS9", "line": "rts"})", "RTS on /dev/ttyS9"},
      {R"({"vendorId": 1027, "productId": 1, "port": "/dev/ttyUSB0", "line": "rts"})",
       "the PTT interface is not connected"},
      {R"({"port": "", "line": "rts"})", "no serial port has been chosen to key the transmitter"},
      {R"({"port": null, "line": "rts"})", "no serial port has been chosen to key the transmitter"},
      {R"({"port": "/dev/missing0", "line": "rts"})",
       "could not open /dev/missing0 to key the transmitter: No such file or directory (os error 2)"},
  };
  auto modems = registry();
  for (const auto& c : cases) {
    // Counted before the start, so that a keying fault can be shown to have asked for no further
    // sound device. The keying device therefore has to be opened before the sound devices.
    const auto builds = sound->requests().size();
    auto started = start_with(modems, R"({"ptt": )" + c.ptt + "}");
    EXPECT_EQ(started ? started->ptt.value_or("VOX") : started.error(), c.keyed_or_error) << c.ptt;
    if (started) {
      EXPECT_EQ(started->ptt_kind, "serial");
      stop(*modems, started->id);
    } else {
      EXPECT_EQ(sound->requests().size(), builds) << c.ptt << ": no sound device is opened after a keying fault";
    }
  }
  // These are the first case's entries. It keys on RTS, but both lines are lowered as soon as the
  // port is open.
  const auto log = port_log->wait_for(3);
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[0], "open /dev/ttyUSB1");
  EXPECT_EQ(log[1], "RTS off") << "unkeyed at once";
  EXPECT_EQ(log[2], "DTR off");

  // A failed listing fails the start even for a port given by name with no ids to match.
  ports = std::unexpected(std::string("failed to list serial ports: no udev"));
  auto unlisted = start_with(modems, R"({"ptt": {"port": "/dev/ttyS0", "line": "rts"}})");
  ASSERT_FALSE(unlisted);
  EXPECT_EQ(unlisted.error(), "failed to list serial ports: no udev");
}

TEST_F(Start, IdsCountOnAcrossAFailedStart) {
  auto modems = registry();
  auto first = start_with(modems, "{}");
  // This start takes id 2 before its keying fault ends it, which is why the next one gets 3.
  auto failed = start_with(modems, R"({"ptt": {"port": "", "line": "rts"}})");
  auto third = start_with(modems, "{}");
  ASSERT_TRUE(first && third);
  ASSERT_FALSE(failed);
  EXPECT_EQ(first->id, 1u);
  EXPECT_EQ(third->id, 3u);
  stop(*modems, 1);
  auto fourth = start_with(modems, "{}");
  ASSERT_TRUE(fourth);
  EXPECT_EQ(fourth->id, 4u) << "an id is never given again";
}

TEST_F(Start, SoundDeviceFaultsAreTheStartsError) {
  auto modems = registry();
  // Takes id 1. The two starts below get 2 and 3, and the event waited for at the end depends on
  // that count.
  auto missing = start_with(modems, R"({"inputId": "alsa:gone", "inputName": "Gone"})");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "the sound input device \"Gone\" is not connected");
  EXPECT_TRUE(events.all().empty()) << "the link never opened: nothing for the page";

  sound->devices_list[0].playback.rate = 500000;
  auto too_fast = start_with(modems, R"({})");
  // The output rate is put back first, so the second failure can come from the input rate alone.
  sound->devices_list[0].playback.rate = 48000;
  sound->devices_list[0].capture.rate = 500000;
  auto fast_input = start_with(modems, R"({})");
  ASSERT_TRUE(too_fast) << "the output rate has no limit of its own";
  ASSERT_FALSE(fast_input);
  EXPECT_EQ(fast_input.error(), "sample rate 500000 Hz is outside 8000..192000 Hz");
  ASSERT_TRUE(events.wait("closed 3 null")) << "a start that fails after the link opened closes it again";
}

TEST_F(Start, APageLoadWhileTheDevicesOpenFailsTheStart) {
  auto modems = registry();
  // Holding the builds keeps the start waiting in the middle of opening its devices, so the page
  // load is sure to fall inside it.
  sound->hold_builds();
  // Needs its own thread: a deferred future would not run until get(), and the wait below would
  // never see a request.
  auto starting = std::async(std::launch::async, [&] { return start_with(modems, "{}"); });
  ASSERT_TRUE(sound->wait_for([&] { return !sound->requests().empty(); }));
  // The modem is not yet running, so none is counted as stopped. The start still has to learn of
  // the call, which is why it comes before the builds are released.
  EXPECT_EQ(stop_all(*modems), 0u);
  sound->release_builds();
  auto started = starting.get();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "the window loaded another page while the modem was starting");
  ASSERT_TRUE(events.wait("closed 1"));
  // The whole event list is compared: no "modem started" note may appear for a start that was
  // given up.
  EXPECT_EQ(events.all(), (std::vector<std::string>{"note modem stopped", "closed 1 null"}));
  EXPECT_EQ(modem_stats(*modems, 1)["running"], false);
}

}  // namespace
}  // namespace modem::test
