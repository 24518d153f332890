"""End to end: the page finds a newer installer on the loopback feed and downloads it with
progress; this build is no package, so the install is refused and the program goes on. The
installer offered is the .deb that `make package` makes of this build.

    installer_update_test.py <path to the host program built with the test key> <that .deb> [unittest arguments]
"""
import json
import os
import signal
import sys
import unittest

from bundles import ServiceTest, signed
from host import Host, journal
from null_sink import wait_until

PROGRAM = os.path.abspath(sys.argv.pop(1))
INSTALLER = os.path.abspath(sys.argv.pop(1))
APP_ID = "com.vessmark.pellucor.desktop"


class InstallerFromTheFeed(ServiceTest):
    PROGRAM = PROGRAM

    def serve(self):
        with open(INSTALLER, "rb") as f:
            self.installer = f.read()
        signature = signed(self.home.name, self.installer, "timestamp:1\tfile:setup\tversion:1.17.0")
        offer = {"version": "1.17.0", "notes": "better", "pub_date": "2026-01-02T03:04:05Z",
                 "url": self.service.base + "/setup", "signature": signature}
        self.service.route("/api/desktop/update/linux/x86_64/1.16.2", json.dumps(offer).encode())
        self.service.route("/setup", self.installer)

    def download(self):
        """Checks and downloads the installer; it is held afterwards."""
        self.assertEqual(self.host.invoke("update_held"), [True, None])

        ok, info = self.host.invoke("update_check", {"baseUrl": self.service.base})
        self.assertTrue(ok, info)
        self.assertEqual(info, {"version": "1.17.0", "notes": "better", "date": "2026-01-02T03:04:05Z",
                                "currentVersion": "1.16.2", "held": False})

        self.listen("update-progress")
        self.assertEqual(self.host.invoke("update_download"), [True, None])
        size = len(self.installer)
        self.assertEqual(self.wait_for_last_event(size), {"received": size, "total": size})
        with open(os.path.join(self.home.name, APP_ID, "update", "held-setup.exe"), "rb") as f:
            self.assertEqual(f.read(), self.installer)
        ok, info = self.host.invoke("update_held")
        self.assertTrue(info["held"])

    def test_check_download_and_a_refused_install(self):
        self.download()
        self.assertEqual(self.host.invoke("update_install"),
                         [False, 'failed to install update 1.17.0: a build of kind "unknown" cannot install updates'])
        self.assertEqual(self.host.driver.execute_script("return document.readyState"), "complete")


    def test_a_termination_signal_leaves_the_installer_held_for_the_next_start(self):
        self.download()
        data = os.path.join(self.home.name, APP_ID)
        noted = journal(data)
        pid = self.host.pid()
        os.kill(pid, signal.SIGTERM)
        wait_until(lambda: Host.ended(pid), what="the host's end")
        # No hand-over was tried on the way out (during a logout nobody answers a password prompt):
        # it would have noted its attempt.
        self.assertTrue(os.path.exists(os.path.join(data, "update", "held-setup.exe")))
        self.assertEqual(journal(data), noted)


if __name__ == "__main__":
    unittest.main()
