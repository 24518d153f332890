"""End to end: the page finds a newer installer on the loopback feed and downloads it with
progress; this build is no package, so the install is refused and the program goes on.

    installer_update_test.py <path to the host program built with the test key> [unittest arguments]
"""
import json
import os
import sys
import tempfile
import unittest

from bundles import LoopbackService, signed
from host import Host

PROGRAM = os.path.abspath(sys.argv.pop(1))
APP_ID = "com.vessmark.pellucor.desktop"


class InstallerFromTheFeed(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.TemporaryDirectory()
        self.service = LoopbackService(tempfile.mkdtemp(dir=self.home.name))
        self.installer = os.urandom(200_000)
        signature = signed(self.home.name, self.installer, "timestamp:1\tfile:setup\tversion:1.17.0")
        offer = {"version": "1.17.0", "notes": "better", "pub_date": "2026-01-02T03:04:05Z",
                 "url": self.service.base + "/setup", "signature": signature}
        self.service.route("/api/desktop/update/linux/x86_64/1.16.2", json.dumps(offer).encode())
        self.service.route("/setup", self.installer)
        os.environ["PELLUCOR_TEST_CA_FILE"] = self.service.ca_file
        self.host = Host(PROGRAM, self.home.name)

    def tearDown(self):
        # First: the host's quit waits for every process this test started.
        self.service.stop()
        self.host.quit()
        self.home.cleanup()

    def test_check_download_and_a_refused_install(self):
        driver = self.host.driver
        self.host.wait.until(lambda d: d.execute_script("return document.readyState") == "complete")
        self.assertEqual(self.host.invoke("update_held"), [True, None])

        ok, info = self.host.invoke("update_check", {"baseUrl": self.service.base})
        self.assertTrue(ok, info)
        self.assertEqual(info, {"version": "1.17.0", "notes": "better", "date": "2026-01-02T03:04:05Z",
                                "currentVersion": "1.16.2", "held": False})

        ok, _ = driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "window.progress = [];"
            "window.__PELLUCOR_SHELL__.event.listen('update-progress', (e) => window.progress.push(e.payload))"
            ".then(() => done([true, null]), (e) => done([false, e]));")
        self.assertTrue(ok)
        self.assertEqual(self.host.invoke("update_download"), [True, None])
        size = len(self.installer)
        self.host.wait.until(
            lambda d: d.execute_script("return window.progress.length && window.progress.at(-1).received") == size)
        self.assertEqual(driver.execute_script("return window.progress.at(-1)"), {"received": size, "total": size})
        held = os.path.join(self.home.name, APP_ID, "update", "held-setup.exe")
        with open(held, "rb") as f:
            self.assertEqual(f.read(), self.installer)
        ok, info = self.host.invoke("update_held")
        self.assertTrue(info["held"])

        self.assertEqual(self.host.invoke("update_install"),
                         [False, 'failed to install update 1.17.0: a build of kind "unknown" cannot install updates'])
        self.assertEqual(driver.execute_script("return document.readyState"), "complete")


if __name__ == "__main__":
    unittest.main()
