"""End to end: the page finds a newer web bundle on the loopback feed, downloads it with
progress, applies it, is served from it, and confirms it.

    bundle_update_test.py <path to the host program built with the test key> [unittest arguments]
"""
import json
import os
import subprocess
import sys
import unittest

from bundles import ServiceTest, signed_bundle

PROGRAM = os.path.abspath(sys.argv.pop(1))
APP_ID = "com.vessmark.pellucor.desktop"
FINGERPRINT = subprocess.run([PROGRAM, "--host-fingerprint"], capture_output=True, text=True, check=True).stdout.strip()
# Newer than the built-in bundle.
BUILT = 1900000000000


class BundleFromTheFeed(ServiceTest):
    PROGRAM = PROGRAM

    def serve(self):
        self.id, self.archive, signature = signed_bundle(self.home.name, "bundle from the feed", FINGERPRINT, BUILT)
        offer = {"id": self.id, "fingerprint": FINGERPRINT, "built": BUILT, "url": self.service.base + "/bundle.zip",
                 "signature": signature, "size": len(self.archive), "notes": "fresh"}
        self.service.route(f"/api/desktop/bundle/linux/{FINGERPRINT}", json.dumps(offer).encode())
        self.service.route("/bundle.zip", self.archive)

    def state(self):
        path = os.path.join(self.home.name, APP_ID, "update", "bundles", "state.json")
        with open(path, encoding="utf-8") as f:
            return json.load(f)

    def test_check_download_apply_confirm(self):
        driver = self.host.driver
        self.assertEqual(driver.title, "Pellucor")

        ok, info = self.host.invoke("bundle_check", {"baseUrl": self.service.base + "/"})
        self.assertTrue(ok, info)
        self.assertTrue(info["download"])

        self.listen("bundle-progress")
        ok, info = self.host.invoke("bundle_download")
        self.assertTrue(ok, info)
        self.assertEqual(info["waiting"], {"id": self.id, "notes": "fresh"})
        size = len(self.archive)
        self.assertEqual(self.wait_for_last_event(size), {"received": size, "total": size})

        # The window reloads at once, so the page that asks may be gone before the answer comes.
        driver.execute_script("window.__PELLUCOR_SHELL__.core.invoke('bundle_apply', {by: 'operator'});")
        self.host.wait.until(lambda d: d.title == "bundle from the feed")
        self.assertEqual(self.host.page_global()["bundle"], {"built": BUILT, "builtIn": False, "id": self.id})
        self.assertFalse(self.state()["current"]["confirmed"])

        self.assertEqual(self.host.invoke("bundle_confirm"), [True, None])
        self.assertTrue(self.state()["current"]["confirmed"])
        self.assertEqual(self.state()["current"]["feed"], self.service.base + "/")


if __name__ == "__main__":
    unittest.main()
