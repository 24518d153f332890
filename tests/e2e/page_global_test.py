"""End to end: pages served while the key-value store is nearly full. Every HTML page carries the
store in its page global; a burst of page loads shares one copy of it instead of holding one each,
and a page loaded after a kv_set has answered carries the new value.

    page_global_test.py <path to pellucor>
"""
import os
import sys
import unittest

from host import TIME_FACTOR, ScratchHomeTest, reset_peak, rss

PROGRAM = os.path.abspath(sys.argv.pop(1))

MIB = 1 << 20
PAIRS = 30  # of 100 KiB each: 3 MiB of the store's 4 MiB
BURST = 200
# The host's peak above its idle size while the burst is served. WebKit's own copies of the pages on
# their way to the page may take up to 600 MiB when the page reads more slowly than the host sends;
# one more copy per page, held by the host, would take it past this.
MOST_HELD = 640 * MIB

FILL = """
const done = arguments[arguments.length - 1];
const shell = window.__PELLUCOR_SHELL__;
(async () => {
  for (let i = 0; i < arguments[0]; i += 1) await shell.core.invoke('kv_set', {key: `fill${i}`, value: 'v'.repeat(102400)});
  await shell.core.invoke('kv_set', {key: 'mark', value: 'one'});
})().then(() => done(null), (e) => done(String(e)));
"""

# Fetches the page `count` times at once, each read through; gives each answer's length and the
# value of `mark` it carries.
FETCH = """
const done = arguments[arguments.length - 1];
const mark = (t) => (t.match(/"mark":"([a-z]*)"/) || [null, null])[1];
Promise.all(Array.from({length: arguments[0]}, (_, i) => fetch(`pellucor://localhost/index.html?${arguments[1]}${i}`)
  .then((r) => r.text()).then((t) => [t.length, mark(t)], (e) => [String(e), null]))).then(done);
"""


class PageGlobal(ScratchHomeTest):
    def test_a_burst_of_pages_shares_one_page_global_and_a_later_page_sees_a_change(self):
        host = self.start_host(PROGRAM)
        host.driver.set_script_timeout(600 * TIME_FACTOR)
        self.assertIsNone(host.driver.execute_async_script(FILL, PAIRS))
        pid = host.pid()
        idle = rss(pid, "VmRSS")
        reset_peak(pid)  # the peak starts again from here

        answers = host.driver.execute_async_script(FETCH, BURST, "burst")
        held = rss(pid, "VmHWM") - idle
        self.assertEqual(len(answers), BURST)
        self.assertEqual({tuple(a) for a in answers}, {(answers[0][0], "one")})
        self.assertGreater(answers[0][0], PAIRS * 102400)
        self.assertLess(held, MOST_HELD, f"{held / MIB:.0f} MiB held for {BURST} pages")

        # A change that has answered is in every page served after it.
        self.assertEqual(host.invoke("kv_set", {"key": "mark", "value": "two"}), [True, None])
        self.assertEqual([a[1] for a in host.driver.execute_async_script(FETCH, 3, "after")], ["two"] * 3)
        host.driver.refresh()
        self.assertEqual(host.page_global()["state"]["mark"], "two")


if __name__ == "__main__":
    unittest.main()
