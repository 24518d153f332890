"""End to end: the starts and stops of one activity keep the page's order, awaited or not. For
SSTV and CW listening, SSTV and CW sending, playback of a recording and the packet modem, each on
ALSA's default devices carried by a private PulseAudio null sink: a start and a stop sent
together, a stop sent a moment after its start, and a start, a stop and a start again leave the
activity in the state the last call asked for.

    activity_order_test.py <path to pellucor>
"""
import base64
import os
import shutil
import sys
import unittest

from null_sink import TOOLS, SoundTest, wait_until
from pictures import png_bytes

PROGRAM = os.path.abspath(sys.argv.pop(1))
MODES = os.path.join(os.path.dirname(__file__), "..", "..", "web", "modes.json")

# Sends the calls in order without waiting for any, each after its delay in ms, then waits for
# every answer.
CALLS = """
const done = arguments[arguments.length - 1];
const invoke = window.__PELLUCOR_SHELL__.core.invoke;
(async () => {
  const answers = [];
  for (const [name, args, delay] of arguments[0]) {
    if (delay) await new Promise((resolve) => setTimeout(resolve, delay));
    answers.push(invoke(name, args).then((v) => [true, v], (e) => [false, String(e)]));
  }
  return Promise.all(answers);
})().then(done, (e) => done(String(e)));
"""


@unittest.skipUnless(all(shutil.which(t) for t in TOOLS), "needs PulseAudio's tools")
class ActivityOrder(SoundTest):
    def setUp(self):
        super().setUp()
        self.host = self.start_host(PROGRAM)
        self.host.listen(["sstv-send-finished", "cw-send-finished"])
        with open(MODES, encoding="utf-8") as f:
            self.modes = f.read()
        self.modems = 0  # modem ids count from 1, one per start

    def ok(self, name, args=None):
        ok, answer = self.host.invoke(name, args)
        self.assertTrue(ok, f"{name}: {answer}")
        return answer

    def send(self, calls):
        answers = self.host.driver.execute_async_script(CALLS, calls)
        for (name, _, _), (ok, answer) in zip(calls, answers):
            self.assertTrue(ok, f"{name}: {answer}")

    def finished(self, event, count):
        """The results of the first `count` sendings, once each has ended."""
        return [e["result"] for e in wait_until(lambda: self.host.events(event)[count - 1:] and self.host.events(event),
                                                 limit=120, what=event)[:count]]

    def test_the_last_call_of_each_activity_decides_its_state(self):
        picture = self.ok("sstv_keep_picture", {"png": base64.b64encode(png_bytes([[(200, 40, 40)] * 320] * 240)).decode()})
        sending = {"picture": picture, "modesJson": self.modes, "mode": "Robot 36"}
        recording = self.ok("sstv_export_sound", {"options": sending, "name": "order"})["uri"]
        listening = [
            ("SSTV listening", "sstv_start", {"options": {"modesJson": self.modes}}, "sstv_stop",
             lambda: self.ok("sstv_stats")["listening"]),
            ("CW listening", "cw_start", {"options": {}}, "cw_stop", lambda: self.ok("cw_stats")["listening"]),
            ("playback", "sstv_play", {"uri": recording}, "sstv_stop_playing",
             lambda: self.ok("sstv_playback_position") > 0),
        ]
        for name, start, start_args, stop, running in listening:
            rounds = [
                ([(start, start_args, 0), (stop, {}, 0)], False),
                ([(start, start_args, 0), (stop, {}, 30)], False),
                ([(start, start_args, 0), (stop, {}, 0), (start, start_args, 0)], True),
            ]
            for calls, on in rounds:
                with self.subTest(name, calls=[c[0] for c in calls], on=on):
                    self.send(calls)
                    self.assertEqual(running(), on)
                    self.ok(stop)

        # A sending stopped before it began still ends once, as stopped.
        for event, start, start_args, stop in (
                ("sstv-send-finished", "sstv_send", {"options": sending}, "sstv_stop_sending"),
                ("cw-send-finished", "cw_send", {"options": {"text": "CQ CQ CQ TEST TEST", "wpm": 5, "pitchHz": 700}},
                 "cw_stop_sending")):
            for count, delay in ((1, 0), (2, 30)):
                with self.subTest(start, delay=delay):
                    self.send([(start, start_args, 0), (stop, {}, delay)])
                    self.assertEqual(self.finished(event, count), ["stopped"] * count)

        rounds = [
            ([("modem_start", 0), ("modem_stop", 0)], False),
            ([("modem_start", 0), ("modem_stop", 30)], False),
            ([("modem_start", 0), ("modem_stop", 0), ("modem_start", 0)], True),
        ]
        for calls, on in rounds:
            with self.subTest("modem", calls=[c[0] for c in calls], on=on):
                # The stops name the modem the start before them makes: ids are never given twice.
                sent = []
                for name, delay in calls:
                    if name == "modem_start":
                        self.modems += 1
                        sent.append((name, {"options": {}}, delay))
                    else:
                        sent.append((name, {"id": self.modems}, delay))
                self.send(sent)
                self.assertEqual(self.ok("modem_stats", {"id": self.modems})["running"], on)
                self.ok("modem_stop", {"id": self.modems})


if __name__ == "__main__":
    unittest.main()
