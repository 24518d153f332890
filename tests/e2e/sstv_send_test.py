"""End to end: SSTV and CW sending of the real host, driven from the page.

A picture and a Morse text go out on the sound output, which a private PulseAudio null sink
carries in real time; the recording of the sink decodes back with the project's own decoders.
A picture's exported sound is fetched by the page through the "sstv" scheme.

    sstv_send_test.py <path to pellucor> <path to sstv-decode> <path to cw-decode>
"""
import base64
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

from host import Host
from null_sink import TOOLS, SoundTest, wait_until
from pictures import png_bytes, read_png

PROGRAM = os.path.abspath(sys.argv.pop(1))
SSTV_DECODE = os.path.abspath(sys.argv.pop(1))
CW_DECODE = os.path.abspath(sys.argv.pop(1))
MODES = os.path.join(os.path.dirname(__file__), "..", "..", "web", "modes.json")
WIDTH, HEIGHT = 320, 240  # Robot 36
BARS = [(220, 40, 40), (40, 200, 60), (40, 60, 220), (230, 230, 230)]


def bar_colour(x):
    return BARS[x * len(BARS) // WIDTH]


def bars():
    """Four vertical colour bars."""
    return [[bar_colour(x) for x in range(WIDTH)] for _ in range(HEIGHT)]


class Page:
    """The host with the page listening to the sending events."""

    def __init__(self, host):
        self.host = host
        self.host.listen(["sstv-send-finished", "sstv-send-progress", "sstv-note", "cw-send-finished", "cw-note"])

    def events(self, name):
        return self.host.events(name)

    def ok(self, name, args):
        ok, answer = self.host.invoke(name, args)
        assert ok, f"{name}: {answer}"
        return answer


def picture_options(uri, **more):
    with open(MODES, encoding="utf-8") as f:
        modes = f.read()
    return dict({"picture": uri, "modesJson": modes, "mode": "Robot 36"}, **more)


@unittest.skipUnless(all(shutil.which(t) for t in TOOLS), "needs PulseAudio's tools")
class SoundOutput(SoundTest):
    def setUp(self):
        super().setUp()
        self.page = Page(self.start_host(PROGRAM))

    def test_a_picture_and_morse_go_out_on_the_sound_output_and_read_back(self):
        page = self.page
        uri = page.ok("sstv_keep_picture", {"png": base64.b64encode(png_bytes(bars())).decode()})
        self.assertTrue(uri.startswith("sstv://localhost/send/picture-"), uri)

        recording = os.path.join(self.folder.name, "sent.wav")
        self.sound.record(recording)
        options = picture_options(uri, cwId="DE N0CALL", cwPitchHz=700)
        self.assertEqual(page.ok("sstv_send", {"options": options}), "phone")
        self.assertTrue(page.ok("sstv_is_sending", {}))
        finished = wait_until(lambda: page.events("sstv-send-finished"), limit=120, what="the picture's end")
        self.assertEqual(finished, [{"result": "sent", "reason": "", "via": "phone", "mode": "Robot 36",
                                     "linesSent": HEIGHT, "height": HEIGHT}])
        progress = page.events("sstv-send-progress")
        self.assertGreater(len(progress), 10)
        self.assertEqual([p["part"] for p in progress], sorted((p["part"] for p in progress), key=["picture", "id"].index))

        self.assertEqual(page.ok("cw_send", {"options": {"text": "CQ TEST", "wpm": 20, "pitchHz": 700}}), "phone")
        morse = wait_until(lambda: page.events("cw-send-finished"), limit=60, what="the Morse's end")
        self.assertEqual(morse, [{"result": "sent", "reason": "", "via": "phone", "position": 7, "length": 7}])
        self.sound.end_recording()
        self.assertEqual(page.events("sstv-note") + page.events("cw-note"), [])

        pictures = os.path.join(self.folder.name, "pictures")
        decoded = subprocess.run([SSTV_DECODE, recording, "--modes", MODES, "--out", pictures],
                                 capture_output=True, text=True, check=True).stdout
        self.assertIn("Robot 36: 240 of 240 lines", decoded)
        names = os.listdir(pictures)
        self.assertEqual(len(names), 1, decoded)
        width, height, rows = read_png(os.path.join(pictures, names[0]))
        self.assertEqual((width, height), (WIDTH, HEIGHT))
        # Away from the bars' edges every pixel has its bar's colour, within the path's noise.
        errors = [abs(a - b) for y in range(10, HEIGHT - 10, 10) for x in range(WIDTH)
                  if abs((x * len(BARS)) % WIDTH) > 8 and abs((x * len(BARS)) % WIDTH - WIDTH) > 8
                  for a, b in zip(rows[y][x], bar_colour(x))]
        self.assertLess(sum(errors) / len(errors), 12)

        heard = subprocess.run([CW_DECODE, recording], capture_output=True, text=True, check=True).stdout
        # The decoder takes a moment to lock after the picture's wide-band sound.
        self.assertIn("N0CALL", heard)
        self.assertIn("CQ TEST", heard)


class Export(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        self.page = Page(Host(PROGRAM, os.path.join(self.folder.name, "data")))
        self.addCleanup(self.page.host.quit)

    def fetch(self, uri):
        """[status, content type, first 44 bytes, length] of the page's fetch, or the error's text."""
        return self.page.host.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "fetch(arguments[0]).then(async (r) => {"
            "  const bytes = new Uint8Array(await r.arrayBuffer());"
            "  done([r.status, r.headers.get('content-type'), Array.from(bytes.slice(0, 44)), bytes.length]);"
            "}, (e) => done(String(e)));", uri)

    def test_the_page_fetches_the_exported_sound_through_the_sstv_scheme(self):
        page = self.page
        # An address without a file answers 404, which the page's fetch sees.
        self.assertEqual(self.fetch("sstv://localhost/export/none.wav"), [404, None, [], 0])
        uri = page.ok("sstv_keep_picture", {"png": base64.b64encode(png_bytes(bars())).decode()})
        options = picture_options(uri)
        seconds = page.ok("sstv_send_seconds", {"options": options})
        exported = page.ok("sstv_export_sound", {"options": options, "name": "Field Day 2024"})
        self.assertEqual(exported["uri"], "sstv://localhost/export/Field Day 2024.wav")
        self.assertTrue(exported["path"].endswith(os.path.join("sstv-export", "Field Day 2024.wav")), exported)
        fetched = self.fetch(exported["uri"].replace(" ", "%20"))
        self.assertIsInstance(fetched, list, fetched)
        status, kind, header, size = fetched
        self.assertEqual(status, 200)
        self.assertIn("wav", kind)
        with open(exported["path"], "rb") as f:
            self.assertEqual(bytes(header), f.read(44))
        self.assertEqual(size, os.path.getsize(exported["path"]))
        rate, = struct.unpack("<I", bytes(header[24:28]))
        self.assertEqual(rate, 12000)
        self.assertAlmostEqual((size - 44) / 2 / 12000, seconds, delta=0.01)


if __name__ == "__main__":
    unittest.main()
