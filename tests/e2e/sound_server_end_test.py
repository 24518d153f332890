"""End to end: the sound server dies under the real host while its modem and SSTV and CW
listening run and sound plays (the modem sending KISS frames, another program playing into the
sink). Each time the page hears of every end, and once a new server runs, every thread the dead
server's devices had is gone from the host.

    sound_server_end_test.py <path to pellucor>
"""
import array
import base64
import math
import os
import shutil
import signal
import subprocess
import sys
import unittest
import wave

from null_sink import TOOLS, NullSink, SoundTest, wait_until
from stacks import stacks

PROGRAM = os.path.abspath(sys.argv.pop(1))
MODES = os.path.join(os.path.dirname(__file__), "..", "..", "web", "modes.json")
ENDS = ["modem-closed", "sstv-stopped", "cw-stopped"]
# Threads that come and go by themselves: the run time's and GLib's pools, WebKit's frame clock.
COMING_AND_GOING = ("blocking", "pool-", "VBlankMonitor")
# The threads of the modem and the listeners: the devices', libpulse's, the receivers'.
AUDIO = ("modem-", "threaded-ml", "listen-input", "sstv-", "cw-")

# One KISS data frame: a UI frame from N0CALL to APRS with a long info field, so that each burst
# plays for a while.
FRAME = base64.b64encode(
    b"\xc0\x00" + bytes(c << 1 for c in b"APRS  ") + b"\x60" + bytes(c << 1 for c in b"N0CALL") + b"\x61"
    + b"\x03\xf0" + b"x" * 200 + b"\xc0").decode()

# Runs in the page: writes the frame again and again until the modem refuses.
SEND_UNTIL_CLOSED = """
window.__sending = (async (id, data) => {
  for (let i = 0; i < 1000; i++) {
    try { await window.__PELLUCOR_SHELL__.core.invoke('modem_write', {id, data}); }
    catch (e) { return String(e); }
  }
  return 'still sending';
})(arguments[0], arguments[1]);
"""


def write_tone(path, seconds=30, rate=48000):
    """A 1 kHz tone as 16-bit mono WAV."""
    period = array.array("h", (int(8000 * math.sin(2 * math.pi * i / 48)) for i in range(48)))
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(period.tobytes() * (seconds * rate // len(period)))


@unittest.skipUnless(all(shutil.which(t) for t in TOOLS), "needs PulseAudio's tools")
class SoundServerEnd(SoundTest):
    def setUp(self):
        super().setUp()
        self.tone = os.path.join(self.folder.name, "tone.wav")
        write_tone(self.tone)
        self.host = self.start_host(PROGRAM)
        self.host.listen(ENDS)
        self.pid = self.host.pid()
        with open(MODES, encoding="utf-8") as f:
            self.modes = f.read()
        self.player = None
        self.addCleanup(self.stop_player)

    def stop_player(self):
        if self.player:
            self.player.kill()
            self.player.wait()
            self.player = None

    def threads(self):
        """The names of the host's threads, those that come and go by themselves left out."""
        names = []
        for task in os.listdir(f"/proc/{self.pid}/task"):
            try:
                with open(f"/proc/{self.pid}/task/{task}/comm", encoding="utf-8") as f:
                    name = f.read().strip()
            except OSError:
                continue  # ended while we looked
            if not name.startswith(COMING_AND_GOING):
                names.append(name)
        return names

    def start(self):
        """Starts the modem and both listeners on the default devices; the modem's id."""
        ok, modem = self.host.invoke("modem_start", {"options": {}})
        self.assertTrue(ok, modem)
        for command, options in [("sstv_start", {"modesJson": self.modes}), ("cw_start", {})]:
            ok, answer = self.host.invoke(command, {"options": options})
            self.assertTrue(ok, answer)
        return modem["id"]

    def test_no_thread_stays_behind_when_the_sound_server_dies(self):
        # An ordinary start and stop first: what the host makes on first use stays out of the count.
        modem = self.start()
        self.assertEqual(self.host.invoke("modem_stop", {"id": modem}), [True, None])
        self.assertEqual(self.host.invoke("sstv_stop"), [True, True])
        self.assertEqual(self.host.invoke("cw_stop"), [True, True])
        wait_until(lambda: not any(name.startswith(AUDIO) for name in self.threads()),
                   what="the stopped devices' threads to end")
        before = len(self.threads())

        for n, sig in enumerate([signal.SIGKILL, signal.SIGTERM, signal.SIGKILL]):
            ends = {name: len(self.host.events(name)) for name in ENDS}
            modem = self.start()
            self.player = subprocess.Popen(["paplay", "--device=radio", self.tone], stderr=subprocess.DEVNULL)
            self.host.driver.execute_script(SEND_UNTIL_CLOSED, modem, FRAME)
            wait_until(lambda: self.host.invoke("modem_stats", {"id": modem})[1]["transmitting"],
                       what="the modem sending")
            wait_until(lambda: (self.host.invoke("sstv_stats")[1]["level"] or 0) > 0, what="the tone on the input")

            self.sound.kill(sig)
            try:
                for name in ENDS:
                    wait_until(lambda: len(self.host.events(name)) > ends[name], what=name)
            except AssertionError as e:
                self.stuck(f"round {n + 1} ({sig.name}): {e}")
            self.assertIsNotNone(self.host.events("modem-closed")[-1]["error"])
            self.stop_player()
            self.sound = NullSink(self.folder.name)

            try:
                wait_until(lambda: len(self.threads()) <= before, what="the dead server's threads to end")
            except AssertionError as e:
                self.stuck(f"round {n + 1} ({sig.name}): {e}: {len(self.threads())} threads, {before} before: "
                           f"{sorted(self.threads())}")

    def stuck(self, message):
        """Fails with `message` after writing out what the host's threads wait for: at once, as a
        host stuck that way may hold up the test's clean-up until its time is up."""
        print(f"{message}\nThe host's threads:\n{stacks(self.pid)}", file=sys.stderr, flush=True)
        self.fail(f"{message} (the host's threads are above)")

if __name__ == "__main__":
    unittest.main()
