"""End to end: a downloaded web bundle waiting at start is promoted, served with the page
global, and given up when it never says that it runs; a host built without an update key
refuses it and serves its own page.

    bundle_startup_test.py <path to the host program> [unittest arguments]
"""
import json
import os
import subprocess
import sys
import tempfile
import time
import unittest

from bundles import signed_bundle
from host import Host

PROGRAM = os.path.abspath(sys.argv.pop(1))
APP_ID = "com.vessmark.pellucor.desktop"
FINGERPRINT = subprocess.run([PROGRAM, "--host-fingerprint"], capture_output=True, text=True, check=True).stdout.strip()
# Newer than the built-in bundle, so it is not pruned.
BUILT = 1900000000000


class WaitingBundle(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.TemporaryDirectory()
        self.data = os.path.join(self.home.name, APP_ID)
        self.bundles = os.path.join(self.data, "update", "bundles")
        os.makedirs(self.bundles)
        self.id, archive, signature = signed_bundle(self.home.name, "downloaded bundle", FINGERPRINT, BUILT)
        with open(os.path.join(self.bundles, self.id + ".zip"), "wb") as f:
            f.write(archive)
        record = {"id": self.id, "fingerprint": FINGERPRINT, "built": BUILT, "signature": signature, "size": len(archive),
                  "notes": None, "feed": "https://127.0.0.1:9", "confirmed": False, "tries": 0}
        with open(os.path.join(self.bundles, "state.json"), "w") as f:
            json.dump({"current": None, "previous": None, "waiting": {"kind": "bundle", **record}, "failed": []}, f)
        self.host = Host(PROGRAM, self.home.name)

    def tearDown(self):
        self.host.quit()
        self.home.cleanup()

    def state(self):
        with open(os.path.join(self.bundles, "state.json"), encoding="utf-8") as f:
            return json.load(f)

    def journal(self):
        with open(os.path.join(self.data, "update", "journal.log"), encoding="utf-8") as f:
            return [line.rstrip("\n").split("\t", 1)[1] for line in f]

    def test_waiting_bundle_is_promoted_and_served(self):
        driver = self.host.driver
        self.assertEqual(driver.title, "downloaded bundle")
        page_global = self.host.page_global()
        self.assertEqual(page_global["bundle"], {"built": BUILT, "builtIn": False, "id": self.id})
        self.assertEqual(self.state()["current"]["id"], self.id)
        self.assertIsNone(self.state()["waiting"])
        short = self.id[:12]
        self.assertIn(f"started on bundle {short}; waiting for it to say it is running", self.journal())
        self.assertEqual(self.host.invoke("bundle_confirm"), [True, None])
        self.assertTrue(self.state()["current"]["confirmed"])

    def test_a_bundle_that_never_says_it_runs_is_given_up(self):
        self.assertEqual(self.host.driver.title, "downloaded bundle")
        # The life watch gives a bundle 45 s from its start.
        deadline = time.time() + 90
        while time.time() < deadline and self.host.driver.title == "downloaded bundle":
            time.sleep(1)
        self.host.wait.until(lambda d: d.execute_script("return document.readyState") == "complete")
        self.assertEqual(self.host.driver.title, "Pellucor")
        self.assertEqual(self.host.page_global()["bundle"]["builtIn"], True)
        self.assertEqual(self.state()["failed"], [self.id])
        self.assertFalse(os.path.exists(os.path.join(self.bundles, self.id + ".zip")))

    def test_a_build_without_a_key_serves_its_own_page(self):
        self.host.wait.until(lambda d: d.execute_script("return document.readyState") == "complete")
        self.assertEqual(self.host.driver.title, "Pellucor")
        self.assertEqual(self.host.page_global()["bundle"]["builtIn"], True)
        short = self.id[:12]
        self.assertIn(f"not loading bundle {short}: this build has no update key", self.journal())
        self.assertIsNone(self.state()["current"])


if __name__ == "__main__":
    unittest.main()
