"""End to end: a termination signal ends the host the way Quit does. While the packet modem sends
a long burst keyed by a CM108 card's GPIO pin (a HID device of a tree the test makes, whose device
node is a file that keeps every report written to it), SIGTERM, SIGHUP or SIGINT reach the host:
the transmitter is unkeyed before the host ends.

    termination_test.py <path to the host program built for the tests>
"""
import base64
import os
import shutil
import signal
import sys
import tempfile
import unittest

from host import Host
from null_sink import TOOLS, SoundTest, wait_until

PROGRAM = os.path.abspath(sys.argv.pop(1))
PIN = 3
MASK = 1 << (PIN - 1)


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

    def test_a_signal_unkeys_the_transmitter_before_the_host_ends(self):
        for number in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
            with self.subTest(signal.Signals(number).name):
                root = tempfile.mkdtemp(dir=self.folder.name)
                node = fake_cm108(root)
                os.environ["PELLUCOR_TEST_HID_ROOT"] = root
                host = self.start_host(PROGRAM, os.path.join(root, "data"))
                ok, started = host.invoke("modem_start", {"options": {"cm108": {"path": node, "pin": PIN}}})
                self.assertTrue(ok, started)
                self.assertEqual(started["pttKind"], "cm108")
                self.assertEqual(keyed(node), [False])
                host.driver.execute_script("window.__PELLUCOR_SHELL__.core.invoke('modem_write', arguments[0]);",
                                           {"id": started["id"], "data": base64.b64encode(BURST).decode()})
                wait_until(lambda: keyed(node)[-1], what="the transmitter keyed")
                pid = host.pid()
                os.kill(pid, number)
                wait_until(lambda: Host.ended(pid), what="the host's end")
                # Keyed once; every report after that unkeys (the controller's, then its keyer's own).
                reports = keyed(node)
                self.assertEqual(reports[:2], [False, True])
                self.assertGreater(len(reports), 2)
                self.assertFalse(any(reports[2:]), reports)


if __name__ == "__main__":
    unittest.main()
