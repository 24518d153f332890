"""End to end: what one request from a page may cost the host. The arguments of a command stop
at their ceiling, refused by the page's own script before they are sent and by the host while
it reads them; a frame of another origin is stopped inside the engine before its request is
sent; a large byte range of a map region and a large SSTV file are served whole and right while
the page's commands go on answering.

    channel_limits_test.py <path to pellucor>
"""
import json
import os
import sys
import unittest

from host import ScratchHomeTest
from other_site import serve_page

PROGRAM = os.path.abspath(sys.argv.pop(1))

LIMIT = 64 * 1024 * 1024
MIB = 1024 ** 2
GIB = 1024 ** 3


def too_large(name):
    return f"Command {name}: the arguments are larger than {LIMIT} bytes"


# Each script ends by calling done(value); `limit` is the ceiling, `post(name, body)` posts a body
# by hand as the page's script would and gives [status, answer], or ["no answer", the error's
# name] when the request failed without one.
PRELUDE = """
const done = arguments[arguments.length - 1];
const limit = arguments[0];
const invoke = (name, args) => window.__PELLUCOR_SHELL__.core.invoke(name, args)
    .then((v) => [true, v], (e) => [false, e]);
const post = (name, body, type) => fetch('pellucor-ipc://localhost/' + name,
    {method: 'POST', body, headers: {'Content-Type': type}})
    .then(async (r) => [r.status, await r.json()], (e) => ['no answer', e.name]);
"""

# A sparse region file: a region's first bytes at its start, marks on both sides of 2 GiB and at
# its end, zeros between.
# WebKit carries a response to the page 8 KiB at a time, so the ranges read are 16 MiB, not GiB.
REGION_SIZE = 5 * GIB
MARKS = {0: b"PMTiles\x03", 2 * GIB - 4: b"edge", 2 * GIB + 5: b"middle", REGION_SIZE - 3: b"end"}
# A sparse SSTV file, larger than the arguments' ceiling, served whole.
SSTV_SIZE = 80 * MIB
SSTV_MARKS = {0: b"RIFF", 40 * MIB - 2: b"half", SSTV_SIZE - 4: b"tail"}


def sparse_file(path, size, marks):
    with open(path, "wb") as f:
        f.truncate(size)
        for at, mark in marks.items():
            f.seek(at)
            f.write(mark)


def read_through(url, marks, header=None):
    """The script that reads `url` (the byte range `header` of it, when given) in pieces, asking
    kv_all while the first piece is in hand; it gives the status, Content-Range, the number of
    bytes, what lies at each mark ("?" for bytes outside the range) and kv_all's answer."""
    mark_at = [[at, len(mark)] for at, mark in marks.items()]
    return f"const [url, marks, range] = {json.dumps([url, mark_at, header])};" + READ_RANGE


READ_RANGE = r"""
const response = await fetch(url, range ? {headers: {Range: range}} : {});
const first = range ? Number(/^bytes (\d+)-/.exec(response.headers.get('Content-Range'))[1]) : 0;
const reader = response.body.getReader();
let piece = await reader.read();
const kv = await invoke('kv_all', {});
const found = Object.fromEntries(marks.map(([at, length]) => [at, new Array(length).fill(-1)]));
let position = first;
while (!piece.done) {
  const bytes = piece.value;
  for (const [at, length] of marks) {
    for (let i = 0; i < length; i++) {
      const p = at + i - position;
      if (p >= 0 && p < bytes.length) found[at][i] = bytes[p];
    }
  }
  position += bytes.length;
  piece = await reader.read();
}
const text = (codes) => codes.map((c) => (c < 0 ? '?' : String.fromCharCode(c))).join('');
done([response.status, response.headers.get('Content-Range'), position - first,
      marks.map(([at]) => text(found[at])), kv]);
"""


class ChannelLimits(ScratchHomeTest):
    def test_requests_stay_within_their_limits(self):
        basemaps = os.path.join(self.data, "basemaps")
        os.makedirs(basemaps)
        region = os.path.join(basemaps, "big.pmtiles")
        sparse_file(region, REGION_SIZE, MARKS)
        region_url = "asset://localhost/" + region.replace("/", "%2F")
        os.makedirs(os.path.join(self.data, "sstv"))
        sparse_file(os.path.join(self.data, "sstv", "big.wav"), SSTV_SIZE, SSTV_MARKS)

        elsewhere = serve_page(self, "elsewhere")
        host = self.start_host(PROGRAM)
        driver = host.driver
        driver.set_script_timeout(120)
        self.assertEqual(host.invoke("kv_set", {"key": "k", "value": "v"}), [True, None])
        frames = {}
        for name, source, value in (("elsewhere", "src", elsewhere), ("data", "src", "data:text/html,<p>data</p>"),
                                    ("srcdoc", "srcdoc", "<p>the page's own</p>")):
            driver.execute_async_script(
                "const done = arguments[3]; const frame = document.createElement('iframe');"
                "frame.id = arguments[0]; frame.onload = () => done(true); frame[arguments[1]] = arguments[2];"
                "document.body.appendChild(frame);", name, source, value)
            frames[name] = driver.find_element("id", name)

        padding = LIMIT - len('{"pad":""}')
        # What a request that the engine stopped gives: no answer of the host's at all.
        stopped = ["no answer", "TypeError"]
        cases = [
            # (what, the frame it runs in (none: the page), script, what it gives)
            ("arguments as large as the ceiling are read", None,
             f"done(await invoke('kv_all', {{pad: 'x'.repeat({padding})}}));",
             [True, {"k": "v"}]),
            ("the page's script refuses text past the ceiling", None,
             "done(await invoke('kv_set', {key: 'k', value: 'x'.repeat(limit)}));",
             [False, too_large("kv_set")]),
            ("the page's script counts text in UTF-8", None,
             "done(await invoke('kv_set', {key: 'k', value: '\\u00e9'.repeat(limit / 2)}));",
             [False, too_large("kv_set")]),
            ("the page's script refuses bytes past the ceiling", None,
             "done(await invoke('kv_set', new Uint8Array(limit + 1)));",
             [False, too_large("kv_set")]),
            ("the host stops reading a body past the ceiling", None,
             "done(await post('kv_set', JSON.stringify({key: 'k', value: 'x'.repeat(limit)}), 'application/json'));",
             [400, too_large("kv_set")]),
            ("a frame of another site is stopped before its body leaves it", "elsewhere",
             "done(await post('kv_set', 'x'.repeat(limit + 1), 'text/plain'));", stopped),
            ("a frame of another site is stopped whatever it sends", "elsewhere",
             "done(await post('kv_all', '{}', 'text/plain'));", stopped),
            ("a data: document in a frame is stopped too", "data",
             "done(await post('kv_set', 'x'.repeat(limit + 1), 'text/plain'));", stopped),
            # Of the app's origin, but a document any frame could make for itself.
            ("a srcdoc frame of the page is stopped too", "srcdoc",
             "done(await post('kv_all', '{}', 'application/json'));", stopped),
            ("a range across 2 GiB", None,
             read_through(region_url, MARKS, f"bytes={2 * GIB - 8 * MIB}-{2 * GIB + 8 * MIB - 1}"),
             [206, f"bytes {2 * GIB - 8 * MIB}-{2 * GIB + 8 * MIB - 1}/{REGION_SIZE}", 16 * MIB,
              ["?" * 8, "edge", "middle", "?" * 3], [True, {"k": "v"}]]),
            ("the last 16 MiB of a 5 GiB file", None, read_through(region_url, MARKS, f"bytes=-{16 * MIB}"),
             [206, f"bytes {REGION_SIZE - 16 * MIB}-{REGION_SIZE - 1}/{REGION_SIZE}", 16 * MIB,
              ["?" * 8, "?" * 4, "?" * 6, "end"], [True, {"k": "v"}]]),
            ("an SSTV file larger than the ceiling", None,
             read_through("sstv://localhost/pictures/big.wav", SSTV_MARKS),
             [200, None, SSTV_SIZE, ["RIFF", "half", "tail"], [True, {"k": "v"}]]),
        ]
        for what, frame, script, expected in cases:
            with self.subTest(what):
                if frame:
                    driver.switch_to.frame(frames[frame])
                try:
                    got = driver.execute_async_script(
                        PRELUDE + "(async () => {" + script + "})().catch((e) => done('threw: ' + e));", LIMIT)
                finally:
                    driver.switch_to.default_content()
                self.assertEqual(got, expected)
        # The host answers after all of it, and kept nothing of the refused calls.
        self.assertEqual(host.invoke("kv_all"), [True, {"k": "v"}])


if __name__ == "__main__":
    unittest.main()
