"""End to end: what the page reads through asset:. Only the map regions the region list lists are
served, also from a region folder that is itself a link; and however many large regions the page
reads at once, the host holds little of what the page has not yet taken.

    asset_protocol_test.py <path to pellucor>
"""
import os
import sys
import unittest

from host import TIME_FACTOR, ScratchHomeTest, reset_peak, rss

PROGRAM = os.path.abspath(sys.argv.pop(1))
FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "pmtiles")
MIB = 1 << 20
# Four regions of this size read at once: without pacing the host held most of the 1 GiB.
SIZE = 256 * MIB

with open(os.path.join(FIXTURES, "v3-header.bin"), "rb") as f:
    HEADER = f.read()

NOT_ALLOWED = ("asset protocol: path not allowed: only the map regions (*.pmtiles) directly in the basemaps "
               "folder are served")
NO_REGION = "asset protocol: no map region at this path"


def asset_url(path):
    return "asset://localhost/" + "".join(c if c.isalnum() or c in "-._~" else "%%%02X" % ord(c) for c in path)


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


# Reads each [url] whole at once, dropping what it reads; gives "status bytes" of each.
READ_WHOLE = """
const done = arguments[arguments.length - 1];
const read = async (url) => {
  const r = await fetch(url);
  const reader = r.body.getReader(); let n = 0;
  for (;;) { const {done: end, value} = await reader.read(); if (end) break; n += value.length; }
  return `${r.status} ${n}`;
};
Promise.all(arguments[0].map(read)).then(done, (e) => done(String(e)));
"""


class AssetProtocol(ScratchHomeTest):
    def fetch(self, host, path):
        """[status, body] of the page's fetch of `path` through asset:: the bytes of a region, the
        text of a refusal."""
        return host.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "fetch(arguments[0]).then(async (r) => done([r.status, r.status === 200 ?"
            "  Array.from(new Uint8Array(await r.arrayBuffer())) : await r.text()]), (e) => done(String(e)));",
            asset_url(path))

    def test_only_the_listed_regions_are_served_also_from_a_linked_folder(self):
        # The regions are kept on "another disk"; the data folder's basemaps is a link to it.
        elsewhere = os.path.join(self.home.name, "other-disk")
        write(os.path.join(elsewhere, "Alps.pmtiles"), HEADER + b"alps tiles")
        write(os.path.join(elsewhere, "sub", "deep.pmtiles"), HEADER + b"deep tiles")
        write(os.path.join(elsewhere, "notes.txt"), HEADER + b"notes")
        write(os.path.join(self.home.name, "outside.pmtiles"), HEADER + b"outside tiles")
        os.symlink(os.path.join(elsewhere, "Alps.pmtiles"), os.path.join(elsewhere, "inside-link.pmtiles"))
        os.symlink(os.path.join(self.home.name, "outside.pmtiles"), os.path.join(elsewhere, "outside-link.pmtiles"))
        os.makedirs(self.data)
        basemaps = os.path.join(self.data, "basemaps")
        os.symlink(elsewhere, basemaps)
        host = self.start_host(PROGRAM)

        ok, listed = host.invoke("regions_list")
        self.assertEqual((ok, [region["fileName"] for region in listed]), (True, ["Alps.pmtiles"]))
        ok, path = host.invoke("region_path", {"id": "Alps"})
        self.assertTrue(ok, path)
        alps = [200, list(HEADER + b"alps tiles")]
        cases = [
            ("the listed region, by the path region_path gives", path, alps),
            ("the listed region, through the folder the link leads to", os.path.join(elsewhere, "Alps.pmtiles"), alps),
            ("a region file in a sub-folder", os.path.join(basemaps, "sub", "deep.pmtiles"), [403, NOT_ALLOWED]),
            ("a file that is no region", os.path.join(basemaps, "notes.txt"), [403, NOT_ALLOWED]),
            ("a file beside the region folder", os.path.join(self.home.name, "outside.pmtiles"), [403, NOT_ALLOWED]),
            ("a region file that is a link to a region", os.path.join(basemaps, "inside-link.pmtiles"),
             [404, NO_REGION]),
            ("a region file that is a link out of the folder", os.path.join(basemaps, "outside-link.pmtiles"),
             [404, NO_REGION]),
            ("a region that is not there", os.path.join(basemaps, "Missing.pmtiles"), [404, NO_REGION]),
        ]
        for what, asked, expected in cases:
            with self.subTest(what):
                self.assertEqual(self.fetch(host, asked), expected)

        # region_delete removes region files only, whatever the page names.
        self.assertEqual(host.invoke("region_delete", {"id": "notes.txt"}), [True, None])
        self.assertEqual(host.invoke("region_delete", {"id": "sub/deep"})[0], False)
        self.assertEqual(host.invoke("region_delete", {"id": "Alps"}), [True, None])
        self.assertEqual(sorted(os.listdir(elsewhere)),
                         ["inside-link.pmtiles", "notes.txt", "outside-link.pmtiles", "sub"])
        self.assertTrue(os.path.islink(basemaps))

    def test_large_regions_read_at_once_are_held_within_a_bound(self):
        basemaps = os.path.join(self.data, "basemaps")
        os.makedirs(basemaps)
        urls = []
        for i in range(4):
            path = os.path.join(basemaps, f"Big{i}.pmtiles")
            with open(path, "wb") as f:
                f.write(HEADER)
                f.truncate(SIZE)  # sparse: costs no disk
            urls.append(asset_url(path))
        host = self.start_host(PROGRAM)
        pid = host.pid()
        idle = rss(pid, "VmRSS")
        reset_peak(pid)  # the peak starts again from here
        host.driver.set_script_timeout(600 * TIME_FACTOR)
        self.assertEqual(host.driver.execute_async_script(READ_WHOLE, urls), [f"200 {SIZE}"] * 4)
        # Without pacing the host holds gigabytes of what the web process has not received yet.
        growth = rss(pid, "VmHWM") - idle
        self.assertLess(growth, 256 * MIB, f"the host grew by {growth // MIB} MiB")


if __name__ == "__main__":
    unittest.main()
