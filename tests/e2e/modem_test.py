"""End to end: the page runs the packet modem of the real host on ALSA's default devices,
which a private PulseAudio null sink carries in real time: Dire Wolf's gen_packets audio
played into the sink reaches the page as one "modem-data" per frame, a modem_write comes out
of the sink and Dire Wolf's atest decodes the recording, and modem_stop closes the modem. A
long burst is queued in the server a second ahead, an idle output hardly at all, and a server
held still while the output idles counts no underrun.

    modem_test.py <path to pellucor>
"""
import base64
import os
import shutil
import subprocess
import sys
import time
import unittest

from host import TIME_FACTOR
from null_sink import TOOLS as SOUND_TOOLS, SoundTest, wait_until

PROGRAM = os.path.abspath(sys.argv.pop(1))
TOOLS = SOUND_TOOLS + ("gen_packets", "atest")
FRAMES = [
    "N0CALL-1>APRS,WIDE1-1:!4237.14N/07120.83W#first frame",
    "K1ABC>APRS:>second frame, a status",
    "VE3XYZ-9>APK102:third frame",
]


def address(call, last):
    name, _, ssid = call.partition("-")
    shifted = bytes((ord(c) << 1) for c in name.ljust(6))
    return shifted + bytes([0x60 | (int(ssid or 0) << 1) | (1 if last else 0)])


def ui_frame(text):
    """A TNC2 line without digipeaters as an AX.25 UI frame."""
    head, info = text.split(":", 1)
    source, destination = head.split(">")
    return address(destination, False) + address(source, True) + b"\x03\xf0" + info.encode()


def kiss(frame):
    body = frame.replace(b"\xdb", b"\xdb\xdd").replace(b"\xc0", b"\xdb\xdc")
    return b"\xc0\x00" + body + b"\xc0"


def info_of(payload):
    """The info field of the KISS frame in a "modem-data" payload."""
    data = base64.b64decode(payload["data"])
    assert data[:2] == b"\xc0\x00" and data[-1:] == b"\xc0", data
    frame = data[2:-1].replace(b"\xdb\xdc", b"\xc0").replace(b"\xdb\xdd", b"\xdb")
    return frame[frame.index(b"\x03\xf0") + 2:].decode()


@unittest.skipUnless(all(shutil.which(t) for t in TOOLS), "needs PulseAudio's tools and Dire Wolf's")
class Modem(SoundTest):
    def setUp(self):
        super().setUp()
        self.host = self.start_host(PROGRAM)
        listening = self.host.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "window.__modem = [];"
            "Promise.all(['modem-data', 'modem-note', 'modem-closed'].map((name) =>"
            "  window.__PELLUCOR_SHELL__.event.listen(name, (e) => window.__modem.push([e.event, e.payload]))))"
            ".then(() => done(true), (e) => done(String(e)));")
        self.assertEqual(listening, True)

    def events(self, name):
        return [payload for event, payload in self.host.driver.execute_script("return window.__modem;")
                if event == name]

    def start_modem(self):
        ok, started = self.host.invoke("modem_start", {"options": {}})
        self.assertTrue(ok, started)
        wait_until(lambda: any(n["text"].startswith("modem started (vhf1200)") for n in self.events("modem-note")),
                   what="the start note")
        wait_until(self.sound.queued, what="the modem's output stream")
        return started["id"]

    def stats(self, modem):
        ok, stats = self.host.invoke("modem_stats", {"id": modem})
        self.assertTrue(ok, stats)
        return stats

    def test_the_page_receives_and_sends_packets_on_the_default_devices(self):
        ok, devices = self.host.invoke("modem_devices")
        self.assertTrue(ok, devices)
        self.assertEqual(sorted(devices), ["inputs", "outputs"])

        ok, started = self.host.invoke("modem_start", {"options": {}})
        self.assertTrue(ok, started)
        self.assertEqual(started["id"], 1)
        self.assertEqual(started["pttKind"], "vox")
        self.assertIsNone(started["ptt"])
        modem = started["id"]
        wait_until(lambda: any(n["text"].startswith("modem started (vhf1200)") for n in self.events("modem-note")),
                   what="the start note")

        # Dire Wolf's packets into the sink that the modem listens to.
        lines = os.path.join(self.folder.name, "frames.txt")
        with open(lines, "w", encoding="utf-8") as f:
            f.write("".join(line + "\n" for line in FRAMES))
        packets = os.path.join(self.folder.name, "packets.wav")
        subprocess.run(["gen_packets", "-r", "48000", "-o", packets, lines], check=True, capture_output=True)
        self.sound.play(packets)
        heard = wait_until(lambda: len(self.events("modem-data")) >= len(FRAMES) and self.events("modem-data"),
                           what="a modem-data event per frame")
        self.assertEqual(sorted(info_of(p) for p in heard), sorted(line.split(":", 1)[1] + "\n" for line in FRAMES))
        self.assertTrue(all(p["id"] == modem for p in heard))
        ok, stats = self.host.invoke("modem_stats", {"id": modem})
        self.assertTrue(ok, stats)
        self.assertEqual(stats["framesDecoded"], len(FRAMES))

        # A write, recorded from the sink and decoded by atest.
        recording = os.path.join(self.folder.name, "sent.wav")
        self.sound.record(recording)
        written = "N0CALL-7>APRS:written by the page"
        data = base64.b64encode(kiss(ui_frame(written))).decode()
        self.assertEqual(self.host.invoke("modem_write", {"id": modem, "data": data}), [True, None])
        # The modem hears its own transmission on the sink: the recording has it all by then.
        wait_until(lambda: any(info_of(p) == "written by the page" for p in self.events("modem-data")),
                   what="the written frame on the sink")
        time.sleep(0.5)
        self.sound.end_recording()
        decoded = subprocess.run(["atest", "-B", "1200", recording], capture_output=True, text=True).stdout
        self.assertIn(written, decoded)
        self.assertEqual(self.host.invoke("modem_stats", {"id": modem})[1]["burstsSent"], 1)

        self.assertEqual(self.host.invoke("modem_stop", {"id": modem}), [True, None])
        closed = wait_until(lambda: self.events("modem-closed"), what="modem-closed")
        self.assertEqual(closed, [{"id": modem, "error": None}])
        self.assertIn({"text": "modem stopped"}, self.events("modem-note"))
        self.assertEqual(self.host.invoke("modem_stats", {"id": modem})[1]["running"], False)

    def test_an_idle_output_queues_little_and_a_held_server_counts_no_underrun(self):
        modem = self.start_modem()
        # A burst written now is heard after what is queued: a few hundredths of a second, once
        # the silence that a new output queues while it starts has been played.
        wait_until(lambda: max(self.sound.queued()) <= 0.1, what="an idle output")
        for _ in range(10):
            self.assertLessEqual(max(self.sound.queued()), 0.1)
            time.sleep(0.1)
        # The server then catches up with the lost second and the idle output runs dry: silence
        # after silence, not a gap in a burst.
        for _ in range(3):
            self.sound.hold_for(1)
            time.sleep(1)
        stats = self.stats(modem)
        self.assertTrue(stats["running"])
        self.assertEqual(stats["underruns"], 0)

    def test_a_long_burst_is_queued_a_second_ahead_and_heard_whole(self):
        modem = self.start_modem()
        recording = os.path.join(self.folder.name, "sent.wav")
        self.sound.record(recording)
        # Four long frames in one burst of about six seconds.
        texts = [f"N0CALL-{n}>APRS:frame {n} " + " ".join(["of a long burst"] * 12) for n in range(1, 5)]
        data = base64.b64encode(b"".join(kiss(ui_frame(t)) for t in texts)).decode()
        self.host.driver.execute_script(
            "window.__written = null;"
            "window.__PELLUCOR_SHELL__.core.invoke('modem_write', arguments[0])"
            ".then((v) => { window.__written = [true, v]; }, (e) => { window.__written = [false, e]; });",
            {"id": modem, "data": data})
        ahead = 0
        end = time.monotonic() + 60 * TIME_FACTOR
        while (written := self.host.driver.execute_script("return window.__written;")) is None:
            self.assertLess(time.monotonic(), end, "the burst was not answered")
            ahead = max([ahead] + self.sound.queued())
            time.sleep(0.1)
        self.assertEqual(written, [True, None])
        self.assertGreaterEqual(ahead, 0.8, "the burst was not queued a second ahead")
        time.sleep(0.5)
        self.sound.end_recording()
        decoded = subprocess.run(["atest", "-B", "1200", recording], capture_output=True, text=True).stdout
        for text in texts:
            self.assertIn(text, decoded)
        self.assertEqual(self.stats(modem)["burstsSent"], 1)


if __name__ == "__main__":
    unittest.main()
