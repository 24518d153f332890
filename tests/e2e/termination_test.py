"""End to end: a termination signal ends the host the way Quit does. While the packet modem sends
a long burst keyed by a CM108 card's GPIO pin (a HID device of a tree the test makes, whose device
node is a file that keeps every report written to it), SIGTERM, SIGHUP or SIGINT reach the host:
the transmitter is unkeyed before the host ends. With the sound server held still as well, and
map-region downloads from a loopback server that stalls, a region import and feed checks of a
feed that never answers under way, the end cancels all of these while it still waits for the
sound, and the transmitter is unkeyed all the same.

    termination_test.py <path to the host program built for the tests>
"""
import base64
import os
import shutil
import signal
import sys
import tempfile
import unittest

from host import APP_ID, Host
from null_sink import TOOLS, SoundTest, wait_until
from stalled_servers import REGION, SilentFeed, StallingRegions

PROGRAM = os.path.abspath(sys.argv.pop(1))
PIN = 3
MASK = 1 << (PIN - 1)
# The size of the region the test imports.
IMPORTED = 2 << 30


def fake_cm108(root):
    """A CM108 sound card's HID interface under `root`/sys and its node `root`/dev/hidraw0."""
    usb = os.path.join(root, "sys/devices/pci0000:00/usb1/1-1")
    hid = os.path.join(usb, "1-1:1.3/0003:0D8C:013C.0001")
    os.makedirs(hid)
    for name, text in (("idVendor", "0d8c\n"), ("idProduct", "013c\n"), ("product", "USB Audio Device\n")):
        with open(os.path.join(usb, name), "w") as f:
            f.write(text)
    with open(os.path.join(hid, "uevent"), "w") as f:
        f.write("HID_ID=0003:00000D8C:0000013C\nHID_NAME=C-Media USB Audio Device\n")
    entry = os.path.join(root, "sys/class/hidraw/hidraw0")
    os.makedirs(entry)
    os.symlink(hid, os.path.join(entry, "device"))
    os.makedirs(os.path.join(root, "dev"))
    node = os.path.join(root, "dev/hidraw0")
    open(node, "w").close()
    return node


def keyed(node):
    """The reports written so far, each True when it keys: a report is the report number 0, then
    0, the pins' states, the pins set as outputs and 0."""
    with open(node, "rb") as f:
        data = f.read()
    return [data[i + 2] & MASK != 0 for i in range(0, len(data) - len(data) % 5, 5)]


def send(host, command, args):
    """Calls `command` from the page without waiting for its answer."""
    host.driver.execute_script("window.__PELLUCOR_SHELL__.core.invoke(arguments[0], arguments[1]);", command, args)


def kiss(frame, command=0):
    body = frame.replace(b"\xdb", b"\xdb\xdd").replace(b"\xc0", b"\xdb\xdc")
    return b"\xc0" + bytes([command]) + body + b"\xc0"


def address(call, last):
    return bytes(ord(c) << 1 for c in call.ljust(6)) + bytes([0x60 | (1 if last else 0)])


# A second of TXDELAY, then frames that take half a minute on the air at 1200 baud.
BURST = kiss(bytes([100]), command=1) + b"".join(
    kiss(address("APRS", False) + address("N0CALL", True) + b"\x03\xf0" + b"x" * 200) for _ in range(20))


@unittest.skipUnless(all(shutil.which(t) for t in TOOLS), "needs PulseAudio's tools")
class Termination(SoundTest):
    def setUp(self):
        super().setUp()
        self.addCleanup(os.environ.pop, "PELLUCOR_TEST_HID_ROOT", None)

    def start_keyed(self):
        """A host on a data home of its own (`root`/data) whose modem sends a long burst keyed by a
        CM108 card's pin; once it is keyed, gives the host, `root` and the card's node."""
        root = tempfile.mkdtemp(dir=self.folder.name)
        node = fake_cm108(root)
        os.environ["PELLUCOR_TEST_HID_ROOT"] = root
        host = self.start_host(PROGRAM, os.path.join(root, "data"))
        ok, started = host.invoke("modem_start", {"options": {"cm108": {"path": node, "pin": PIN}}})
        self.assertTrue(ok, started)
        self.assertEqual(started["pttKind"], "cm108")
        self.assertEqual(keyed(node), [False])
        send(host, "modem_write", {"id": started["id"], "data": base64.b64encode(BURST).decode()})
        wait_until(lambda: keyed(node)[-1], what="the transmitter keyed")
        return host, root, node

    def assert_unkeyed_for_good(self, node):
        # Keyed once; every report after that unkeys (the controller's, then its keyer's own).
        reports = keyed(node)
        self.assertEqual(reports[:2], [False, True])
        self.assertGreater(len(reports), 2)
        self.assertFalse(any(reports[2:]), reports)

    def test_a_signal_unkeys_the_transmitter_before_the_host_ends(self):
        for number in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
            with self.subTest(signal.Signals(number).name):
                host, _, node = self.start_keyed()
                pid = host.pid()
                os.kill(pid, number)
                wait_until(lambda: Host.ended(pid), what="the host's end")
                self.assert_unkeyed_for_good(node)

    def test_a_hung_sound_server_holds_back_no_download_import_or_check(self):
        regions = StallingRegions()
        self.addCleanup(regions.stop)
        feed = SilentFeed()
        self.addCleanup(feed.stop)
        host, root, node = self.start_keyed()
        basemaps = os.path.join(root, "data", APP_ID, "basemaps")
        parts = lambda: [name for name in os.listdir(basemaps) if name.endswith(".part")]  # noqa: E731
        for name in ("One", "Two"):
            send(host, "region_download", {"id": name, "fileName": name, "url": regions.url(name), "expectedBytes": 0})
        for check in ("bundle_check", "update_check"):
            send(host, check, {"baseUrl": feed.base})
        wait_until(lambda: len(parts()) == 2 and feed.counts()[0] == 2, what="the downloads' and checks' requests")
        # A region far larger than the import copies in the moments before the signal comes; its
        # tail is a hole, which costs the disk nothing until it is copied.
        source = os.path.join(root, "Big.pmtiles")
        with open(source, "wb") as f:
            f.write(REGION)
            f.truncate(IMPORTED)
        send(host, "region_import", {"sourcePath": source})
        wait_until(lambda: len(parts()) == 3, what="the import's part file")
        # Held still, as a hung sound server is: the end waits for the modem's sound until its limit.
        self.addCleanup(self.sound.release)
        self.sound.hold()
        pid = host.pid()
        os.kill(pid, signal.SIGTERM)
        cancelled = lambda: not os.listdir(basemaps) and feed.counts()[1] == 2  # noqa: E731
        wait_until(lambda: cancelled() or Host.ended(pid), what="the cancels")
        self.assertFalse(Host.ended(pid), "the downloads, the import or the checks went on until the host had ended")
        wait_until(lambda: Host.ended(pid), what="the host's end")
        self.assertEqual(os.listdir(basemaps), [])
        self.assert_unkeyed_for_good(node)


if __name__ == "__main__":
    unittest.main()
