"""End to end: SSTV and CW listening of the real host on ALSA's default input, which a private
PulseAudio null sink carries in real time. A picture sent by the project's sstv-encode is
played into the sink; the page receives it and shows the saved file from its sstv:// address.
Morse from cw-encode played beside it reaches the page as cw-heard.

    sstv_test.py <path to pellucor> <path to sstv-encode> <path to cw-encode>
"""
import json
import os
import shutil
import subprocess
import sys
import unittest

from null_sink import TOOLS, SoundTest, wait_until
from pictures import write_png

PROGRAM = os.path.abspath(sys.argv.pop(1))
SSTV_ENCODE = os.path.abspath(sys.argv.pop(1))
CW_ENCODE = os.path.abspath(sys.argv.pop(1))
MODES = os.path.join(os.path.dirname(__file__), "..", "..", "web", "modes.json")
WIDTH, HEIGHT = 320, 240  # Robot 36


def test_picture():
    """Rows of RGB: broad colour bands that survive the trip through the air."""
    rows = []
    for y in range(HEIGHT):
        row = []
        for x in range(WIDTH):
            row.append((255 if x < WIDTH // 2 else 40, 200 if y < HEIGHT // 2 else 60, (x * 255) // WIDTH))
        rows.append(row)
    return rows


# Runs in the page: shows a picture from its address.
PAGE_HELPERS = """
window.showPicture = (address) => new Promise((resolve) => {
  const img = document.createElement('img');
  img.crossOrigin = 'anonymous';
  img.onload = () => {
    const canvas = document.createElement('canvas');
    canvas.width = img.naturalWidth;
    canvas.height = img.naturalHeight;
    const context = canvas.getContext('2d');
    context.drawImage(img, 0, 0);
    const data = context.getImageData(0, 0, canvas.width, canvas.height).data;
    resolve({loaded: true, width: img.naturalWidth, height: img.naturalHeight, rgba: Array.from(data)});
  };
  img.onerror = () => resolve({loaded: false});
  img.src = address;
  document.body.appendChild(img);
});
"""

EVENTS = ["sstv-note", "sstv-started", "sstv-progress", "sstv-finished", "sstv-stopped", "sstv-id",
          "cw-note", "cw-heard", "cw-stopped"]


@unittest.skipUnless(all(shutil.which(t) for t in TOOLS), "needs PulseAudio's tools")
class Listening(SoundTest):
    def setUp(self):
        super().setUp()
        self.host = self.start_host(PROGRAM)
        self.host.driver.set_script_timeout(60)
        self.host.driver.execute_script(PAGE_HELPERS)
        self.host.listen(EVENTS)

    def events(self, name):
        return self.host.events(name)

    def make(self, command):
        subprocess.run(command, check=True, capture_output=True)

    def test_a_picture_from_the_air_is_shown_from_its_address(self):
        with open(MODES, encoding="utf-8") as f:
            modes = f.read()
        ok, route = self.host.invoke("sstv_start", {"options": {"modesJson": modes}})
        self.assertTrue(ok, route)
        self.assertEqual(route, "microphone")
        note = wait_until(lambda: self.events("sstv-note"), what="the listening note")[0]["text"]
        self.assertTrue(note.startswith("SSTV listening on \""), note)
        # The statistics' keys in their order, as the page sees them.
        keys = self.host.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "window.__PELLUCOR_SHELL__.core.invoke('sstv_stats').then((s) => done(Object.keys(s).concat([s.listening])));")
        self.assertEqual(keys, ["listening", "source", "level", "receiving", "mode", "linesDone", "height",
                                "inputRoute", "droppedChunks", True])

        picture = os.path.join(self.folder.name, "picture.png")
        sent = test_picture()
        write_png(picture, sent)
        sound = os.path.join(self.folder.name, "picture.wav")
        self.make([SSTV_ENCODE, picture, "--mode", "Robot 36", "--modes", MODES, "-o", sound])
        self.sound.play(sound)
        finished = wait_until(lambda: self.events("sstv-finished"), what="sstv-finished")[0]
        started = self.events("sstv-started")[0]
        self.assertEqual(started["mode"], "Robot 36")
        self.assertTrue(self.events("sstv-progress"))
        self.assertEqual(finished["uri"], started["picture"])
        self.assertTrue(finished["uri"].startswith("sstv://localhost/pictures/"), finished["uri"])
        self.assertGreaterEqual(finished["linesDone"], 200)

        shown = self.host.driver.execute_async_script(
            "const done = arguments[arguments.length - 1]; showPicture(arguments[0]).then(done);", finished["uri"])
        self.assertTrue(shown["loaded"], finished["uri"])
        self.assertEqual(shown["width"], WIDTH)
        self.assertEqual(shown["height"], finished["linesDone"])
        rgba = shown["rgba"]
        errors = []
        for y in range(0, shown["height"], 8):
            for x in range(0, WIDTH, 8):
                at = 4 * (y * WIDTH + x)
                errors.extend(abs(rgba[at + c] - sent[y][x][c]) for c in range(3))
        self.assertLess(sum(errors) / len(errors), 20, "the picture shown is the picture sent")

        # CW listens on the same input, once the picture is in: the picture's tones would be
        # Morse of a kind to it.
        ok, cw_route = self.host.invoke("cw_start", {"options": {"viaChannel": True}})
        self.assertTrue(ok, cw_route)
        self.assertEqual(cw_route, "audio-channel")
        cw_note = wait_until(lambda: self.events("cw-note"), what="the CW note")[0]["text"]
        self.assertTrue(cw_note.endswith(", 300 to 2500 Hz, shared with SSTV"), cw_note)

        # Morse into the same input.
        morse = os.path.join(self.folder.name, "morse.wav")
        self.make([CW_ENCODE, "CQ DE N0CALL", "--wpm", "20", "--pitch", "700", "-o", morse])
        self.sound.play(morse)
        wait_until(lambda: any(h["text"].startswith("CQ DE N0CAL") for h in self.events("cw-heard")),
                   what="the Morse in cw-heard")
        ok, cw_stats = self.host.invoke("cw_stats")
        self.assertTrue(ok, cw_stats)
        self.assertEqual(cw_stats["source"], "audio-channel")
        self.assertEqual(self.host.invoke("cw_stop"), [True, True])
        final = [h for h in self.events("cw-heard") if h["final"]]
        self.assertEqual(len(final), 1)
        self.assertEqual(final[0]["text"], "CQ DE N0CALL")
        self.assertFalse(self.host.invoke("cw_stats")[1]["listening"])

        self.assertEqual(self.host.invoke("sstv_stop"), [True, True])
        self.assertFalse(self.host.invoke("sstv_stats")[1]["listening"])

        # The page removes the picture; its address no longer loads.
        name = finished["uri"].rsplit("/", 1)[1]
        self.assertEqual(self.host.invoke("sstv_delete_files", {"names": [name]}), [True, None])
        gone = self.host.driver.execute_async_script(
            "const done = arguments[arguments.length - 1]; showPicture(arguments[0] + '?again').then(done);",
            finished["uri"])
        self.assertFalse(gone["loaded"])
        self.assertEqual(self.host.invoke("sstv_sweep", {"keep": [], "now": 0}), [True, None])


if __name__ == "__main__":
    unittest.main()
