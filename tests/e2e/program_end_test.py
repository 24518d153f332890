"""End to end: how the real host ends, and what its end leaves. Quit from the tray or SIGTERM while
a map region downloads from a loopback server that stalls for good, and feed checks wait on a feed
that never answers, ends the host, all of them cancelled and the part file gone; Quit while a long
statement runs takes the window and the tray icon away at once, while the host still finishes that
statement, and a start made then comes up once that host has gone; a termination signal while the
host starts, also while its start-up error dialog shows, ends it with status 0, and a hang-up
ignored at the start stays ignored; a start removes the part files a crash left in the host's own
folders and nothing else, and a link planted among the regions is no region.

    program_end_test.py <path to pellucor>
"""
import os
import re
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import dbus

from host import APP_ID, TIME_FACTOR, Host, ScratchHomeTest
from null_sink import wait_until
from panel import Panel
from stalled_servers import REGION, SilentFeed, StallingRegions

PROGRAM = os.path.abspath(sys.argv.pop(1))
# Ends only when the end stops it.
ENDLESS = "WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r) SELECT count(*) AS n FROM r"
# The host's line when the end had to leave work running at its limit.
LEFT_RUNNING = "an end may take ran out"
SINGLE_INSTANCE = "com.vessmark.pellucor.desktop.SingleInstance"


def shown_windows(pid):
    """The top-level windows of process `pid` that are on the screen, seen from the display."""
    tree = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True, text=True).stdout
    shown = []
    # Only windows of the program's class: other tests may share the display.
    for window in re.findall(r'^\s+(0x[0-9a-f]+) .*\("pellucor" ', tree, re.M):
        owner = subprocess.run(["xprop", "-id", window, "_NET_WM_PID"], capture_output=True, text=True).stdout
        if not re.search(rf"= {pid}$", owner.strip()):
            continue
        info = subprocess.run(["xwininfo", "-id", window], capture_output=True, text=True).stdout
        if "Map State: IsViewable" in info:
            shown.append(window)
    return shown


def signal_ignored(pid, number):
    """Whether process `pid` ignores signal `number` now: the host does so for SIGPIPE at once."""
    try:
        with open(f"/proc/{pid}/status", encoding="utf-8") as f:
            mask = next(line for line in f if line.startswith("SigIgn:")).split()[1]
    except (OSError, StopIteration):
        return False
    return int(mask, 16) & (1 << (number - 1)) != 0


def part_files(folder):
    return [os.path.join(top, name) for top, _, names in os.walk(folder) for name in names if name.endswith(".part")]


class ProgramEnd(ScratchHomeTest):
    def setUp(self):
        super().setUp()
        self.panel = Panel()
        self.addCleanup(self.panel.stop)

    def start(self, home):
        """The host on data home `home`, its standard error in `home`/host.log."""
        host = Host(PROGRAM, home, log_path=os.path.join(home, "host.log"))
        self.hosts.append(host)
        host.wait.until(lambda d: d.execute_script("return document.readyState") == "complete")
        return host

    def test_the_end_cancels_a_download_and_checks_from_servers_that_stall(self):
        server = StallingRegions()
        self.addCleanup(server.stop)
        url = server.url("slow")
        feed = SilentFeed()
        self.addCleanup(feed.stop)

        ends = [("tray Quit", lambda pid: self.panel.choose("Quit")),
                ("SIGTERM", lambda pid: os.kill(pid, signal.SIGTERM))]
        for name, end in ends:
            with self.subTest(name):
                home = tempfile.mkdtemp(dir=self.home.name)
                host = self.start(home)
                host.driver.execute_script("window.__PELLUCOR_SHELL__.core.invoke('region_download', arguments[0]);",
                                           {"id": "slow", "fileName": "Slow", "url": url, "expectedBytes": 0})
                asked = feed.counts()[0] + 2
                for check in ("bundle_check", "update_check"):
                    host.driver.execute_script("window.__PELLUCOR_SHELL__.core.invoke(arguments[0], arguments[1]);",
                                               check, {"baseUrl": feed.base})
                part = os.path.join(home, APP_ID, "basemaps", "Slow.pmtiles.part")
                wait_until(lambda: os.path.exists(part) and os.path.getsize(part) > 0, what="the download's first bytes")
                wait_until(lambda: feed.counts()[0] == asked, what="the checks' connections")
                pid = host.pid()
                end(pid)
                # The servers never answer, the download's own quiet limit is a minute and the
                # checks' half a minute: only a cancel ends them, and then the download removes
                # its part file.
                wait_until(lambda: Host.ended(pid), what="the host's end")
                host.quit()
                self.assertFalse(os.path.exists(part))
                with open(os.path.join(home, "host.log"), encoding="utf-8", errors="replace") as log:
                    self.assertNotIn(LEFT_RUNNING, log.read())

    def test_quit_takes_the_window_and_the_icon_away_at_once(self):
        host = self.start(self.home.name)
        self.assertEqual(host.invoke("db_open", {"name": "long.db"}), [True, None])
        host.driver.execute_script("window.__PELLUCOR_SHELL__.core.invoke('db_query', arguments[0]);",
                                   {"name": "long.db", "sql": ENDLESS, "params": []})
        pid = host.pid()
        wait_until(lambda: shown_windows(pid), what="the window on the screen")
        self.panel.choose("Quit")
        # The end carries out the statement the page already sent, for up to 10 s: the window and
        # the icon have gone long before the host has.
        gone = lambda: not shown_windows(pid) and ("Passive" in [status for _, status in self.panel.statuses])  # noqa: E731
        wait_until(lambda: gone() or Host.ended(pid), what="the window's going")
        self.assertFalse(Host.ended(pid), "the window stayed until the host had ended")
        wait_until(lambda: Host.ended(pid), what="the host's end")

    def started_alone(self, home, ready, **popen):
        """The host started as a user starts it, on data home `home`, once `ready`(its pid, its
        data folder) holds or it has ended; SIGTERM then ends it. Gives its status and its
        standard error."""
        data = os.path.join(home, APP_ID)
        env = dict(os.environ, XDG_DATA_HOME=home)
        env.pop("PELLUCOR_WEBDRIVER", None)
        process = subprocess.Popen([PROGRAM], env=env, stderr=subprocess.PIPE, text=True, **popen)
        try:
            end = time.monotonic() + 60 * TIME_FACTOR
            while not ready(process.pid, data) and process.poll() is None and time.monotonic() < end:
                time.sleep(0.002)
            process.send_signal(signal.SIGTERM)
            _, errors = process.communicate(timeout=60 * TIME_FACTOR)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
        return process.returncode, errors

    def test_a_termination_signal_while_the_host_starts_ends_it_in_order(self):
        bus = dbus.SessionBus()

        def key_file_unreadable(data):
            os.makedirs(data)
            os.mkfifo(os.path.join(data, "key.plain"))

        moments = [
            # The first thing the host does, long before its window or its data folder.
            ("before the application is built", None, lambda pid, data: signal_ignored(pid, signal.SIGPIPE)),
            # The start-up's first step.
            ("while the start-up runs", None, lambda pid, data: os.path.isdir(data)),
            # The start has failed, and its dialog waits for a Close that nobody gives (a logout).
            ("while the start-up error dialog shows", key_file_unreadable, lambda pid, data: shown_windows(pid)),
        ]
        for name, prepare, ready in moments:
            with self.subTest(name):
                # No other instance, to which a start would hand over.
                wait_until(lambda: not bus.name_has_owner(SINGLE_INSTANCE), what="no other instance")
                home = tempfile.mkdtemp(dir=self.home.name)
                if prepare:
                    prepare(os.path.join(home, APP_ID))
                status, errors = self.started_alone(home, ready)
                self.assertEqual(status, 0, errors)
                self.assertNotIn("Failed to setup app", errors)
                self.assertEqual(part_files(home), [])

    def test_a_hang_up_ignored_at_the_start_stays_ignored(self):
        # As nohup starts it: the terminal's going does not end it.
        def caught_all_but_the_hang_up(pid, data):
            if not signal_ignored(pid, signal.SIGPIPE):
                return False  # the host's first steps are not done yet
            ignored.append(signal_ignored(pid, signal.SIGHUP))
            return True

        ignored = []
        status, errors = self.started_alone(self.home.name, caught_all_but_the_hang_up,
                                            preexec_fn=lambda: signal.signal(signal.SIGHUP, signal.SIG_IGN))
        self.assertEqual(ignored, [True])
        self.assertEqual(status, 0, errors)

    def test_a_start_while_the_host_ends_takes_its_place_once_it_has_gone(self):
        ends = [("tray Quit", lambda pid: self.panel.choose("Quit")),
                ("SIGTERM", lambda pid: os.kill(pid, signal.SIGTERM))]
        for name, end in ends:
            with self.subTest(name):
                home = tempfile.mkdtemp(dir=self.home.name)
                first = self.start(home)
                self.assertEqual(first.invoke("db_open", {"name": "long.db"}), [True, None])
                first.driver.execute_script("window.__PELLUCOR_SHELL__.core.invoke('db_query', arguments[0]);",
                                            {"name": "long.db", "sql": ENDLESS, "params": []})
                pid = first.pid()
                wait_until(lambda: shown_windows(pid), what="the window on the screen")
                end(pid)
                # Started again as soon as the window has gone, while the first still carries out
                # the statement it was given: the new start comes up, once the first has gone.
                wait_until(lambda: not shown_windows(pid), what="the window's going")
                came_up = []

                def window_shown(second, data):
                    if not shown_windows(second):
                        return False
                    came_up.append(Host.ended(pid))
                    return True

                status, errors = self.started_alone(home, window_shown)
                # It came up only once the first had gone, so it never met the first's last
                # writes, and read the data the first left.
                self.assertEqual(came_up, [True], "the start made while the host ended did not come up")
                self.assertEqual(status, 0, errors)
                self.assertNotIn("could not start", errors)
                first.quit()

    def test_a_start_removes_what_a_crash_left_and_no_link_is_a_region(self):
        data = os.path.join(self.home.name, APP_ID)
        outside = os.path.join(self.home.name, "outside.pmtiles")
        with open(outside, "wb") as f:
            f.write(REGION)
        bundle_id = "ab" * 32
        # Where a crash left a part file, or the page or someone else put a file of such a name.
        cases = [
            ("basemaps/Slow.pmtiles.part", True),
            (f"update/bundles/{bundle_id}.zip.part", True),
            ("update/bundles/state.json.part", True),
            ("update/held.json.part", True),
            ("update/held-setup.exe.part", True),
            ("modem-capture.wav.part", True),
            ("sstv-live/preview-1.png.part", True),
            ("Slow.pmtiles.part", False),  # a page's database of that name
            (f"{bundle_id}.zip.part", False),
            ("basemaps/Col de Vars.pmtiles.part", False),  # not a name the host writes
            ("sstv-send/picture.png.part", False),
        ]
        for path, _ in cases:
            os.makedirs(os.path.dirname(os.path.join(data, path)), exist_ok=True)
            with open(os.path.join(data, path), "wb") as f:
                f.write(b"half")
        with open(os.path.join(data, "basemaps", "Inside.pmtiles"), "wb") as f:
            f.write(REGION)
        os.symlink(outside, os.path.join(data, "basemaps", "Outside.pmtiles"))
        os.symlink(outside, os.path.join(data, "basemaps", "Linked.pmtiles.part"))

        host = self.start(self.home.name)
        for path, removed in cases:
            self.assertEqual(os.path.exists(os.path.join(data, path)), not removed, path)
        self.assertTrue(os.path.islink(os.path.join(data, "basemaps", "Linked.pmtiles.part")))

        ok, listed = host.invoke("regions_list")
        self.assertTrue(ok, listed)
        self.assertEqual([region["id"] for region in listed], ["Inside"])
        self.assertFalse(host.invoke("region_path", {"id": "Outside"})[0])
        with open(outside, "rb") as f:
            self.assertEqual(f.read(), REGION)


if __name__ == "__main__":
    unittest.main()
